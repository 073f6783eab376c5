#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace keldrin::services {

// A whole file's bytes, or nullopt when it cannot be read.
std::optional<std::string> read_whole_file(const std::filesystem::path& file);
// Writes `bytes` to `file`, replacing it; false when anything fails.
bool write_whole_file(const std::filesystem::path& file, std::string_view bytes);

// Descriptors the services open must not outlive them in a program they start (ffmpeg): Asio
// opens sockets without close-on-exec, so each is marked as it is made.
void set_close_on_exec(int fd);
// A new file (which must not exist yet) opened for reading and writing with close-on-exec; its
// descriptor, or -1.
int open_new_close_on_exec(const std::filesystem::path& file);

}  // namespace keldrin::services
