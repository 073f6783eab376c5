/*
 * Signs claims into three base64url parts joined by dots, and verifies tokens by undoing that in
 * stages. Verification splits and decodes the parts, checks the algorithm, then the signature, and
 * only then parses the claims and their expiry. The first failing stage ends it with an error
 * result.
 */
#include "services/core/jwt.hpp"

#include <sodium.h>

#include <stdexcept>

#include "services/core/json_read.hpp"
#include "services/core/signing.hpp"

namespace keldrin::services {

Jwt::Jwt(std::string secret) : secret_(std::move(secret)) {
  if (sodium_init() < 0) throw std::runtime_error("libsodium failed to initialise");
  if (secret_.size() < 32) throw std::invalid_argument("the JWT secret needs at least 32 bytes");
}

std::string Jwt::sign(const nlohmann::json& claims) const {
  static const std::string header = base64url_encode(R"({"alg":"HS256","typ":"JWT"})");
  std::string signing_input = header + "." + base64url_encode(claims.dump());
  return signing_input + "." + base64url_encode(hmac_sha256(secret_, signing_input));
}

Result<nlohmann::json> Jwt::verify(std::string_view token, std::int64_t now) const {
  // Tokens arrive from anyone (a header, a realtime frame); ours are a few hundred bytes.
  if (token.size() > kMaxTokenBytes) return make_error("malformed token");
  const auto first = token.find('.');
  const auto second = first == std::string_view::npos ? first : token.find('.', first + 1);
  // Exactly two dots are required; a third is refused rather than left inside the signature part.
  if (second == std::string_view::npos || token.find('.', second + 1) != std::string_view::npos) {
    return make_error("malformed token");
  }
  const auto header_text = base64url_decode(token.substr(0, first));
  const auto signature = base64url_decode(token.substr(second + 1));
  // For "aa.bbb.cc" the dots are at 2 and 6, so the payload starts at 3 and is 6 - 2 - 1 = 3 long.
  const auto payload_text = base64url_decode(token.substr(first + 1, second - first - 1));
  if (!header_text || !signature || !payload_text) return make_error("malformed token");

  // The header is read before the signature is checked, so it is anyone's text: an "alg" of
  // another type is as unsupported as another algorithm.
  const auto header = parse_json(header_text.value());
  if (!header) return make_error("malformed token");
  const auto alg = read_json_field<std::string>(header.value(), "alg");
  if (!alg || alg.value() != "HS256") return make_error("unsupported token algorithm");
  // The MAC covers the encoded text as received, up to the second dot, so nothing is re-serialised
  // and key order or spacing cannot alter the result.
  if (!same_bytes(signature.value(), hmac_sha256(secret_, token.substr(0, second)))) {
    return make_error("invalid token signature");
  }
  auto parsed = parse_json(payload_text.value());
  if (!parsed || !parsed.value().is_object()) return make_error("malformed token");
  auto& claims = parsed.value();
  const auto exp = read_json_field<double>(claims, "exp");
  if (!exp) return make_error("token has no expiry");
  // Read as a double, so a fractional expiry is accepted; one equal to `now` has already expired.
  if (exp.value() <= static_cast<double>(now)) return make_error("token expired");
  return std::move(claims);
}

}  // namespace keldrin::services
