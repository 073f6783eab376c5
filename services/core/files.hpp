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

}  // namespace keldrin::services
