// Text helpers shared by the shell and the local services: URL percent-decoding and
// UTF-8 checks.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace keldrin {

// "%XX" becomes the byte XX; a "%" not followed by two hex digits stays as it is. With
// `plus_is_space` (form and query text), "+" becomes a space.
std::string percent_decode(std::string_view text, bool plus_is_space = false);

// Strict UTF-8: rejects overlong forms, surrogates and code points past U+10FFFF.
[[nodiscard]] bool is_utf8(std::string_view bytes);

// Whether the arrays and objects of JSON text nest no deeper than `max_depth` (text inside
// strings does not count); says nothing else about the text's validity. nlohmann::json parses
// without recursion but copies and serialises recursively, so JSON from outside is checked with
// this before it is parsed.
[[nodiscard]] bool json_nesting_within(std::string_view json_text, std::size_t max_depth);

// The bytes as valid UTF-8: every byte that does not belong to a valid sequence, and every
// NUL byte (no path or page we serve may carry one), becomes U+FFFD.
std::string lossy_utf8(std::string_view bytes);

}  // namespace keldrin
