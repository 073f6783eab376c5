/*
 * Reads and writes whole files in binary and keeps descriptors from passing to started programs.
 */
#include "services/core/files.hpp"

#include <fcntl.h>

#include <fstream>
#include <iterator>

namespace keldrin::services {

std::optional<std::string> read_whole_file(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  return std::string(std::istreambuf_iterator<char>(in), {});
}

bool write_whole_file(const std::filesystem::path& file, std::string_view bytes) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // Closing flushes what is still buffered, so a late write error shows in the state returned.
  out.close();
  return static_cast<bool>(out);
}

void set_close_on_exec(int fd) {
  const int flags = fcntl(fd, F_GETFD);
  if (flags >= 0) fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
}

int open_new_close_on_exec(const std::filesystem::path& file) {
  // O_CLOEXEC marks the descriptor atomically, leaving no gap for another thread's fork and exec.
  return ::open(file.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
}

}  // namespace keldrin::services
