#include "services/core/jwt.hpp"

#include <gtest/gtest.h>

#include "services/core/signing.hpp"

namespace keldrin::services {
namespace {

const std::string kSecret = "a-test-secret-that-is-long-enough-0123456789";

TEST(Jwt, SignedTokenVerifiesAndKeepsClaims) {
  const Jwt jwt(kSecret);
  const auto token = jwt.sign({{"sub", "u1"}, {"role", "authenticated"}, {"exp", 2000}});
  const auto claims = jwt.verify(token, 1000);
  ASSERT_TRUE(claims.ok()) << claims.error();
  EXPECT_EQ(claims.value()["sub"], "u1");
}

TEST(Jwt, RefusesBadTokens) {
  const Jwt jwt(kSecret);
  const Jwt other("another-secret-that-is-long-enough-9876543210");
  const auto good = jwt.sign({{"role", "anon"}, {"exp", 2000}});
  const auto dot = good.rfind('.');
  const auto none_header = base64url_encode(R"({"alg":"none","typ":"JWT"})");
  const auto payload = good.substr(good.find('.') + 1, dot - good.find('.') - 1);

  struct Case {
    const char* name;
    std::string token;
    std::int64_t now;
  };
  const Case cases[] = {
      {"expired", good, 2000},
      {"signed with another secret", other.sign({{"role", "anon"}, {"exp", 2000}}), 1000},
      {"no expiry", jwt.sign({{"role", "anon"}}), 1000},
      {"signature changed", good.substr(0, dot + 1) + "AAAA" + good.substr(dot + 5), 1000},
      {"alg none", none_header + "." + payload + ".", 1000},
      {"two parts", good.substr(0, dot), 1000},
      {"four parts", good + ".x", 1000},
      {"not base64", "a$b.c$d.e$f", 1000},
      {"empty", "", 1000},
  };
  for (const auto& c : cases) {
    EXPECT_FALSE(jwt.verify(c.token, c.now).ok()) << c.name;
  }
}

TEST(Jwt, RefusesShortSecrets) {
  EXPECT_THROW(Jwt("short"), std::invalid_argument);
}

TEST(Base64Url, RoundTripsEveryByte) {
  std::string bytes;
  for (int i = 0; i < 256; ++i) bytes += static_cast<char>(i);
  const auto encoded = base64url_encode(bytes);
  EXPECT_EQ(encoded.find_first_of("+/="), std::string::npos);
  EXPECT_EQ(base64url_decode(encoded).value(), bytes);
}

}  // namespace
}  // namespace keldrin::services
