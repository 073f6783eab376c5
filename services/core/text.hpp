// Text helpers of the services.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace keldrin::services {

// %XX escapes decoded (a malformed escape stays as it is); '+' becomes a space when asked,
// as in query strings.
std::string percent_decode(std::string_view text, bool plus_is_space = false);

// The number of Unicode code points of UTF-8 text (story offsets count these).
std::int64_t code_points(std::string_view utf8);

}  // namespace keldrin::services
