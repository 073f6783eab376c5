// A token as a stranger sends it, in an Authorization header, an apikey or a realtime join,
// through the one check every module relies on (verify_token: shape, algorithm, signature,
// expiry, issuer, audience, role, session). The first byte picks how the rest is read:
//   even: the token text itself (nearly always stopped at the signature);
//   odd:  "<header JSON>\n<claims JSON>", signed here with the services' secret, so that the
//         header and claims are read as they would be from a token of ours.
// An escaping exception or a sanitizer report is a finding; so is a token accepted as a
// signed-in user whose session does not exist.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

#include "services/auth/auth.hpp"
#include "services/auth/caller.hpp"
#include "services/core/signing.hpp"

namespace {

using namespace keldrin::services;

constexpr std::string_view kSecret = "fuzz-secret-of-at-least-thirty-two-bytes";

ServiceContext& context() {
  static const std::unique_ptr<ServiceContext> made = [] {
    auto opened = Database::open(":memory:", 1);
    if (!opened || !migrate_auth_schema(*opened.value())) std::abort();
    Settings settings;
    settings.jwt_secret = std::string(kSecret);
    return std::make_unique<ServiceContext>(Options{}, std::move(settings),
                                            std::move(opened).value());
  }();
  return *made;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view rest(reinterpret_cast<const char*>(data + 1), size - 1);
  std::string token;
  if ((data[0] & 1) == 0) {
    token = std::string(rest);
  } else {
    const auto newline = rest.find('\n');
    const auto header = rest.substr(0, newline);
    const auto claims =
        newline == std::string_view::npos ? std::string_view{} : rest.substr(newline + 1);
    const auto input = base64url_encode(header) + "." + base64url_encode(claims);
    token = input + "." + base64url_encode(hmac_sha256(kSecret, input));
  }
  const auto caller = verify_token(context(), token);
  // No session exists in this database: no token may name a signed-in user.
  if (caller && caller.value().signed_in()) __builtin_trap();
  return 0;
}
