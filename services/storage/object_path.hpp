#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "keldrin/base/result.hpp"

namespace keldrin::services {

inline constexpr std::size_t kMaxObjectPathBytes = 1024;

// Checks an object path (already decoded): relative, no "." or ".." segment, no empty
// segment, valid UTF-8, no NUL or other control character, no backslash, at most
// kMaxObjectPathBytes.
// The text explains what is wrong.
Result<Unit> check_object_path(std::string_view path);

}  // namespace keldrin::services
