/*
 * Decodes percent escapes, checks and repairs UTF-8, and bounds the bracket depth of JSON text,
 * each in one forward pass that keeps no state between calls. Both UTF-8 functions step through
 * the bytes with sequence_length, so they agree on what is valid: is_utf8 stops at the first 0,
 * while lossy_utf8 substitutes and carries on.
 */
#include "keldrin/base/text.hpp"

#include <cstddef>
#include <cstdint>

namespace keldrin {
namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The length of the valid UTF-8 sequence that starts at `at`, or 0 when none does.
std::size_t sequence_length(std::string_view bytes, std::size_t at) {
  const auto* p = reinterpret_cast<const std::uint8_t*>(bytes.data()) + at;
  const std::size_t left = bytes.size() - at;
  const std::uint8_t lead = p[0];
  if (lead < 0x80) return 1;
  std::size_t extra = 0;
  std::uint32_t cp = 0;
  // The smallest code point that needs this many bytes. C0 80 decodes to 0, below 0x80, so it is
  // refused as overlong.
  std::uint32_t min = 0;
  if ((lead & 0xE0) == 0xC0) {
    extra = 1, cp = lead & 0x1F, min = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    extra = 2, cp = lead & 0x0F, min = 0x800;
  } else if ((lead & 0xF8) == 0xF0) {
    extra = 3, cp = lead & 0x07, min = 0x10000;
  } else {
    return 0;
  }
  // Checked before the loop reads ahead: E2 82 at the end of the text has left = 2 and extra = 2,
  // so it is cut short.
  if (left <= extra) return 0;
  for (std::size_t i = 1; i <= extra; ++i) {
    if ((p[i] & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (p[i] & 0x3F);
  }
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return extra + 1;
}

}  // namespace

std::string percent_decode(std::string_view text, bool plus_is_space) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '%' && i + 2 < text.size()) {
      const int hi = hex_value(text[i + 1]);
      const int lo = hex_value(text[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out += static_cast<char>(hi * 16 + lo);
        // Decoded bytes are not scanned again, so "%2541" gives "%41" and not "A". The result need
        // not be UTF-8: "%FF" gives the lone byte FF.
        i += 2;
        continue;
      }
    }
    out += plus_is_space && c == '+' ? ' ' : c;
  }
  return out;
}

bool is_utf8(std::string_view bytes) {
  for (std::size_t i = 0; i < bytes.size();) {
    const std::size_t n = sequence_length(bytes, i);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

std::string lossy_utf8(std::string_view bytes) {
  static constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t i = 0; i < bytes.size();) {
    // sequence_length counts NUL as a valid single byte, so it is singled out here.
    const std::size_t n = bytes[i] == '\0' ? 0 : sequence_length(bytes, i);
    if (n == 0) {
      out += kReplacement;
      // Only one byte is skipped, so a valid sequence right after a bad byte survives.
      ++i;
    } else {
      out.append(bytes.substr(i, n));
      i += n;
    }
  }
  return out;
}

bool json_nesting_within(std::string_view text, std::size_t max_depth) {
  std::size_t depth = 0;
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      if (c == '\\') {
        ++i;  // the escaped character cannot end the string
      } else if (c == '"') {
        in_string = false;
      }
      continue;
    }
    switch (c) {
      case '"':
        in_string = true;
        break;
      case '[':
      case '{':
        if (++depth > max_depth) return false;
        break;
      case ']':
      case '}':
        // A stray closing bracket must not wrap the unsigned depth round to a huge value.
        if (depth > 0) --depth;
        break;
      default:
        break;
    }
  }
  return true;
}

}  // namespace keldrin
