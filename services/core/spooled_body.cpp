#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include "services/core/http.hpp"

namespace keldrin::services {

SpooledBody::~SpooledBody() {
  if (data_ != nullptr) munmap(data_, size_);
  std::error_code ignored;
  std::filesystem::remove(file_, ignored);
}

bool SpooledBody::map() {
  std::error_code ec;
  const auto size = std::filesystem::file_size(file_, ec);
  if (ec) return false;
  if (size == 0) return true;
  const int fd = ::open(file_.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  void* data = mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
  ::close(fd);
  if (data == MAP_FAILED) return false;
  data_ = data;
  size_ = size;
  return true;
}

}  // namespace keldrin::services
