#include "services/core/stream_token.hpp"

#include <sodium.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <string>

namespace keldrin::services {
namespace {

using Mac = std::array<unsigned char, crypto_auth_hmacsha256_BYTES>;

Mac sign(std::string_view payload, std::string_view key) {
  static const bool ready = sodium_init() >= 0;
  (void)ready;
  crypto_auth_hmacsha256_state state;
  crypto_auth_hmacsha256_init(&state, reinterpret_cast<const unsigned char*>(key.data()),
                              key.size());
  // A fixed context keeps these signatures apart from anything else signed with the key.
  constexpr std::string_view kContext = "keldrin-stream-token:";
  crypto_auth_hmacsha256_update(&state, reinterpret_cast<const unsigned char*>(kContext.data()),
                                kContext.size());
  crypto_auth_hmacsha256_update(&state, reinterpret_cast<const unsigned char*>(payload.data()),
                                payload.size());
  Mac mac{};
  crypto_auth_hmacsha256_final(&state, mac.data());
  return mac;
}

std::string encode(const Mac& mac) {
  std::string out(sodium_base64_ENCODED_LEN(mac.size(), sodium_base64_VARIANT_URLSAFE_NO_PADDING),
                  '\0');
  sodium_bin2base64(out.data(), out.size(), mac.data(), mac.size(),
                    sodium_base64_VARIANT_URLSAFE_NO_PADDING);
  out.resize(out.find('\0'));
  return out;
}

}  // namespace

bool is_video_uid(std::string_view text) {
  return text.size() == 32 && std::all_of(text.begin(), text.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
         });
}

std::string make_stream_token(std::string_view uid, std::int64_t expires_at, std::string_view key) {
  std::string payload = std::string(uid) + "." + std::to_string(expires_at);
  return payload + "." + encode(sign(payload, key));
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

  const std::string expected = encode(sign(token.substr(0, last), key));
  if (expected.size() != mac.size() ||
      sodium_memcmp(expected.data(), mac.data(), expected.size()) != 0) {
    return std::nullopt;
  }
  if (expires_at <= now) return std::nullopt;
  return std::string(uid);
}

}  // namespace keldrin::services
