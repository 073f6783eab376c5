/*
 * Vets an object path as a whole first, then byte by byte, then segment by segment; the first
 * broken rule decides the error text.
 */
#include "services/storage/object_path.hpp"

#include <algorithm>
#include <string>

#include "keldrin/base/text.hpp"

namespace keldrin::services {
Result<Unit> check_object_path(std::string_view path) {
  if (path.empty()) return make_error("the object path is empty");
  if (path.size() > kMaxObjectPathBytes) {
    return make_error("the object path is longer than " + std::to_string(kMaxObjectPathBytes) +
                      " bytes");
  }
  if (path.front() == '/') return make_error("the object path must not be absolute");
  if (!is_utf8(path)) return make_error("the object path is not valid UTF-8");
  for (const char c : path) {
    // Without the cast, UTF-8 bytes from 0x80 up would be negative where char is signed and be
    // refused as control characters.
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7f) {
      return make_error("the object path holds a control character");
    }
    if (c == '\\') return make_error("the object path holds a backslash");
  }
  std::size_t start = 0;
  // The bound includes path.size() so that a trailing slash is caught: "a/" comes round with start
  // at 2 and yields an empty segment.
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
