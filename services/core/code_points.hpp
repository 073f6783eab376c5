// Story offsets count code points, not bytes.
#pragma once

#include <cstdint>
#include <string_view>

namespace keldrin::services {

// The number of Unicode code points of UTF-8 text (story offsets count these).
std::int64_t code_points(std::string_view utf8);

// True when the text holds nothing but Unicode white space (the empty text included), as the
// page's trim judges a title or story empty.
bool is_blank(std::string_view utf8);

}  // namespace keldrin::services
