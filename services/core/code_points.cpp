/*
 * Counts and classifies UTF-8 text by code point, working directly on the bytes.
 */
#include "services/core/code_points.hpp"

#include <algorithm>

namespace keldrin::services {

std::int64_t code_points(std::string_view utf8) {
  // Counts every byte that is not a continuation byte (10xxxxxx), so "é", stored as C3 A9, counts
  // once.
  return std::count_if(utf8.begin(), utf8.end(),
                       [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; });
}

namespace {

// The characters of the Unicode property White_Space.
bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

}  // namespace

bool is_blank(std::string_view utf8) {
  for (std::size_t at = 0; at < utf8.size();) {
    const auto lead = static_cast<unsigned char>(utf8[at]);
    const std::size_t length = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
    // Anything that is not a well-formed sequence is not white space.
    if (lead >= 0x80 && (lead < 0xC2 || at + length > utf8.size())) return false;
    // The shift masks off the length bits of the lead byte. For E3 80 80 the length is 3 and the
    // mask 0x0F, leaving 3; two continuation bytes then make it 0x3000, a white space character.
    char32_t c = length == 1 ? lead : lead & (0x7F >> length);
    for (std::size_t i = 1; i < length; ++i) {
      const auto next = static_cast<unsigned char>(utf8[at + i]);
      if ((next & 0xC0) != 0x80) return false;
      c = (c << 6) | (next & 0x3F);
    }
    if (!is_white_space(c)) return false;
    at += length;
  }
  return true;
}

}  // namespace keldrin::services
