#pragma once

// Playback tokens of the video service. The backend's stream-sign function mints them and
// the video service accepts one in place of a video id in a playback address, so both
// sides share this one helper and one signing key.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace keldrin::services {

// Long enough that a page which treats tokens with an hour or less left as stale does not
// ask again on every listing.
inline constexpr std::chrono::seconds kStreamTokenLifetime{std::chrono::hours(12)};

// True for exactly 32 lower-case hexadecimal digits, the shape of a video id.
bool is_video_uid(std::string_view text);

// A token for one video, valid until `expires_at` (seconds since the Unix epoch). The token
// is one path segment: it holds no "/" and never looks like a video id.
std::string make_stream_token(std::string_view uid, std::int64_t expires_at, std::string_view key);

// The video id a token was made for, when its signature matches and it has not expired at
// `now` (seconds since the Unix epoch).
std::optional<std::string> verify_stream_token(std::string_view token, std::int64_t now,
                                               std::string_view key);

}  // namespace keldrin::services
