#include "services/core/stream_token.hpp"

#include <algorithm>
#include <charconv>
#include <string>

#include "services/core/signing.hpp"

namespace keldrin::services {
namespace {

// A fixed context keeps these signatures apart from anything else signed with the key.
constexpr std::string_view kContext = "keldrin-stream-token:";

std::string signature(std::string_view payload, std::string_view key) {
  return base64url_encode(hmac_sha256(key, std::string(kContext) + std::string(payload)));
}

}  // namespace

bool is_video_uid(std::string_view text) {
  return text.size() == 32 && std::all_of(text.begin(), text.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
         });
}

std::string make_stream_token(std::string_view uid, std::int64_t expires_at, std::string_view key) {
  std::string payload = std::string(uid) + "." + std::to_string(expires_at);
  return payload + "." + signature(payload, key);
}

std::optional<std::string> verify_stream_token(std::string_view token, std::int64_t now,
                                               std::string_view key) {
  const auto first = token.find('.');
  const auto last = token.rfind('.');
  if (first == std::string_view::npos || first == last) return std::nullopt;
  const std::string_view uid = token.substr(0, first);
  const std::string_view expiry = token.substr(first + 1, last - first - 1);
  const std::string_view mac = token.substr(last + 1);
  if (!is_video_uid(uid)) return std::nullopt;

  std::int64_t expires_at = 0;
  const auto [end, ec] = std::from_chars(expiry.data(), expiry.data() + expiry.size(), expires_at);
  if (ec != std::errc{} || end != expiry.data() + expiry.size()) return std::nullopt;

  if (!same_bytes(signature(token.substr(0, last), key), mac)) return std::nullopt;
  if (expires_at <= now) return std::nullopt;
  return std::string(uid);
}

}  // namespace keldrin::services
