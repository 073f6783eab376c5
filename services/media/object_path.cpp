/*
 * Decodes percent-escapes in an address and checks that a text is fit to be an object path.
 * Decoding has to come first: an escape can yield a slash, a dot or a control byte, and the check
 * knows nothing of escapes, so it would pass "%2e%2e".
 */
#include "object_path.hpp"

#include <algorithm>
#include <string>

namespace keldrin::services {
namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

Result<std::string> decode_url_path(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out += text[i];
      continue;
    }
    // Both digits must be there: in "a%2" the escape starts at 1, and 1 + 2 reaches the size, 3,
    // so it is refused.
    if (i + 2 >= text.size()) {
      return make_error("broken %-escape in the address");
    }
    const int high = hex_value(text[i + 1]);
    const int low = hex_value(text[i + 2]);
    if (high < 0 || low < 0) return make_error("broken %-escape in the address");
    // "%2F" gives 2 * 16 + 15 = 47, a slash. The result is not scanned again, so "%252F" ends as
    // "%2F".
    out += static_cast<char>(high * 16 + low);
    i += 2;
  }
  return out;
}

Result<Unit> check_object_path(std::string_view path) {
  if (path.empty()) return make_error("the object path is empty");
  if (path.size() > kMaxObjectPathBytes) {
    return make_error("the object path is longer than " + std::to_string(kMaxObjectPathBytes) +
                      " bytes");
  }
  if (path.front() == '/') return make_error("the object path must not be absolute");
  for (const char c : path) {
    // Where char is signed, UTF-8 bytes above 0x7f would be negative and count as control
    // characters without this cast.
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7f) {
      return make_error("the object path holds a control character");
    }
    if (c == '\\') return make_error("the object path holds a backslash");
  }
  std::size_t start = 0;
  // `<=` makes a trailing slash show: for "a/" the second round starts at 2, the size, and finds
  // an empty segment.
  while (start <= path.size()) {
    const auto end = std::min(path.find('/', start), path.size());
    const std::string_view segment = path.substr(start, end - start);
    if (segment.empty()) return make_error("the object path holds an empty segment");
    if (segment == "." || segment == "..") {
      return make_error("the object path must not hold \".\" or \"..\" segments");
    }
    start = end + 1;
  }
  return Unit{};
}

}  // namespace keldrin::services
