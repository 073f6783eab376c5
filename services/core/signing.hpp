// Keyed signatures and their text form, shared by the session tokens (jwt.hpp) and the
// playback tokens (stream_token.hpp): HMAC-SHA256 and unpadded base64url, both by libsodium.
#pragma once

#include <string>
#include <string_view>

#include "keldrin/base/result.hpp"

namespace keldrin::services {

// The 32-byte HMAC-SHA256 of `message` under `key`.
std::string hmac_sha256(std::string_view key, std::string_view message);

// Equal length and equal bytes, in time that does not depend on where they differ.
bool same_bytes(std::string_view a, std::string_view b);

std::string base64url_encode(std::string_view bytes);
Result<std::string> base64url_decode(std::string_view text);

// Lower-case hex SHA-256, for secrets that are stored only as digests.
std::string sha256_hex(std::string_view text);

}  // namespace keldrin::services
