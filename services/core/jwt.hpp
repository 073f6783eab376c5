// HS256 JSON Web Tokens: the access tokens, the anonymous key and the playback tokens are all
// signed with the one secret from the settings.
#pragma once

#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "keldrin/base/result.hpp"

namespace keldrin::services {

// Longer than any token this service signs by far; a longer one is refused unread.
inline constexpr std::size_t kMaxTokenBytes = 16 * 1024;

class Jwt {
 public:
  explicit Jwt(std::string secret);

  std::string sign(const nlohmann::json& claims) const;

  // Checks shape, algorithm, signature and expiry ("exp" is required and must lie after `now`,
  // in seconds since the epoch). Returns the claims.
  Result<nlohmann::json> verify(std::string_view token, std::int64_t now) const;

 private:
  std::string secret_;
};

}  // namespace keldrin::services
