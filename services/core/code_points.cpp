#include "services/core/code_points.hpp"

#include <algorithm>

namespace keldrin::services {

std::int64_t code_points(std::string_view utf8) {
  return std::count_if(utf8.begin(), utf8.end(),
                       [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; });
}

}  // namespace keldrin::services
