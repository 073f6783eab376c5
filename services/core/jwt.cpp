#include "services/core/jwt.hpp"

#include <sodium.h>

#include <array>
#include <chrono>
#include <stdexcept>
#include <vector>

namespace keldrin::services {
namespace {

std::array<unsigned char, crypto_auth_hmacsha256_BYTES> hmac(std::string_view key,
                                                             std::string_view message) {
  crypto_auth_hmacsha256_state state;
  crypto_auth_hmacsha256_init(&state, reinterpret_cast<const unsigned char*>(key.data()),
                              key.size());
  crypto_auth_hmacsha256_update(&state, reinterpret_cast<const unsigned char*>(message.data()),
                                message.size());
  std::array<unsigned char, crypto_auth_hmacsha256_BYTES> out{};
  crypto_auth_hmacsha256_final(&state, out.data());
  return out;
}

}  // namespace

std::string base64url_encode(std::string_view bytes) {
  const auto variant = sodium_base64_VARIANT_URLSAFE_NO_PADDING;
  std::string out(sodium_base64_encoded_len(bytes.size(), variant), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()),
                    bytes.size(), variant);
  out.resize(std::char_traits<char>::length(out.c_str()));
  return out;
}

Result<std::string> base64url_decode(std::string_view text) {
  std::string out(text.size() * 3 / 4 + 3, '\0');
  size_t length = 0;
  const char* end = nullptr;
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(),
                        text.size(), nullptr, &length, &end,
                        sodium_base64_VARIANT_URLSAFE_NO_PADDING) != 0 ||
      end != text.data() + text.size()) {
    return make_error("invalid base64url");
  }
  out.resize(length);
  return out;
}

std::int64_t epoch_seconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

Jwt::Jwt(std::string secret) : secret_(std::move(secret)) {
  if (sodium_init() < 0) throw std::runtime_error("libsodium failed to initialise");
  if (secret_.size() < 32) throw std::invalid_argument("the JWT secret needs at least 32 bytes");
}

std::string Jwt::sign(const nlohmann::json& claims) const {
  static const std::string header = base64url_encode(R"({"alg":"HS256","typ":"JWT"})");
  std::string signing_input = header + "." + base64url_encode(claims.dump());
  const auto mac = hmac(secret_, signing_input);
  return signing_input + "." +
         base64url_encode(std::string_view(reinterpret_cast<const char*>(mac.data()), mac.size()));
}

Result<nlohmann::json> Jwt::verify(std::string_view token, std::int64_t now) const {
  const auto first = token.find('.');
  const auto second = first == std::string_view::npos ? first : token.find('.', first + 1);
  if (second == std::string_view::npos || token.find('.', second + 1) != std::string_view::npos) {
    return make_error("malformed token");
  }
  const auto header_text = base64url_decode(token.substr(0, first));
  const auto signature = base64url_decode(token.substr(second + 1));
  const auto payload_text = base64url_decode(token.substr(first + 1, second - first - 1));
  if (!header_text || !signature || !payload_text) return make_error("malformed token");

  const auto header = nlohmann::json::parse(header_text.value(), nullptr, false);
  if (!header.is_object() || header.value("alg", "") != "HS256") {
    return make_error("unsupported token algorithm");
  }
  const auto expected = hmac(secret_, token.substr(0, second));
  if (signature.value().size() != expected.size() ||
      sodium_memcmp(signature.value().data(), expected.data(), expected.size()) != 0) {
    return make_error("invalid token signature");
  }
  auto claims = nlohmann::json::parse(payload_text.value(), nullptr, false);
  if (!claims.is_object()) return make_error("malformed token");
  const auto exp = claims.find("exp");
  if (exp == claims.end() || !exp->is_number()) return make_error("token has no expiry");
  if (exp->get<double>() <= static_cast<double>(now)) return make_error("token expired");
  return claims;
}

}  // namespace keldrin::services
