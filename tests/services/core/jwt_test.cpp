/*
 * Signs tokens and verifies them, then verifies altered and hand-made ones that must be refused.
 * The current time is an argument of verify, so expiry is tested with small fixed numbers and no
 * clock. Tokens that sign() would not produce are built by hand_made, which signs arbitrary header
 * and payload text with the shared secret; their refusal then comes from the content and not from
 * a bad signature.
 */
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
  // The middle part alone: it starts after the first dot and its length leaves out both dots.
  const auto payload = good.substr(good.find('.') + 1, dot - good.find('.') - 1);

  struct Case {
    const char* name;
    std::string token;
    std::int64_t now;
  };
  // A token is already expired at the second named by exp: 2000 is refused for exp 2000. The
  // changed signature overwrites its first four characters and keeps the length, so the length
  // cannot give it away. The "alg none" token carries a genuine payload and an empty signature.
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

// A token put together by hand: any header and payload text, signed with `secret` as a
// token of ours would be.
std::string hand_made(const std::string& header, const std::string& payload,
                      const std::string& secret = kSecret) {
  // The signature covers the encoded text of both parts and the dot between them, not the raw
  // JSON.
  const auto signing_input = base64url_encode(header) + "." + base64url_encode(payload);
  return signing_input + "." + base64url_encode(hmac_sha256(secret, signing_input));
}

// The header is read before the signature is checked, so it is anyone's: every value of
// another type than the one expected is refused like a wrong value, signed or not.
TEST(Jwt, RefusesTypeConfusedHeadersAndClaims) {
  const Jwt jwt(kSecret);
  const std::string claims = R"({"role":"anon","exp":2000})";
  struct Case {
    std::string header;
    std::string payload;
    const char* error;
  };
  // The messages tell the stages apart: a header that parses but names no usable algorithm is
  // "unsupported", while one that does not parse or nests 100 deep is "malformed". A payload that
  // is no object is malformed too; an object whose exp is not a number merely has no expiry.
  const Case cases[] = {
      {R"({"alg":1})", claims, "unsupported token algorithm"},
      {R"({"alg":null})", claims, "unsupported token algorithm"},
      {R"({"alg":["HS256"]})", claims, "unsupported token algorithm"},
      {R"({"alg":{"HS256":true}})", claims, "unsupported token algorithm"},
      {R"({"alg":true})", claims, "unsupported token algorithm"},
      {R"(["alg","HS256"])", claims, "unsupported token algorithm"},
      {R"("HS256")", claims, "unsupported token algorithm"},
      {"{", claims, "malformed token"},
      {std::string(100, '[') + std::string(100, ']'), claims, "malformed token"},
      {R"({"alg":"HS256"})", R"({"exp":"2000"})", "token has no expiry"},
      {R"({"alg":"HS256"})", R"({"exp":null})", "token has no expiry"},
      {R"({"alg":"HS256"})", R"({"exp":[2000]})", "token has no expiry"},
      {R"({"alg":"HS256"})", R"(["exp",2000])", "malformed token"},
  };
  for (const auto& c : cases) {
    const auto verified = jwt.verify(hand_made(c.header, c.payload), 1000);
    ASSERT_FALSE(verified.ok()) << c.header << " " << c.payload;
    EXPECT_EQ(verified.error(), c.error) << c.header << " " << c.payload;
    // With a wrong secret only the refusal is checked, not which of the two reasons is reported.
    EXPECT_FALSE(
        jwt.verify(hand_made(c.header, c.payload, "another-secret-0123456789abcdef"), 1000).ok())
        << c.header << " " << c.payload;
  }
  // The same hand-made path accepts a well-formed token, and refuses any past the size bound.
  EXPECT_TRUE(jwt.verify(hand_made(R"({"alg":"HS256"})", claims), 1000).ok());
  // The claims are valid and the signature is right, so size is the one thing wrong: the padding
  // alone fills the bound before encoding adds to it.
  const auto padded =
      R"({"role":"anon","exp":2000,"pad":")" + std::string(kMaxTokenBytes, 'x') + R"("})";
  EXPECT_EQ(jwt.verify(hand_made(R"({"alg":"HS256"})", padded), 1000).error(), "malformed token");
}

TEST(Jwt, RefusesShortSecrets) {
  EXPECT_THROW(Jwt("short"), std::invalid_argument);
}

TEST(Base64Url, RoundTripsEveryByte) {
  std::string bytes;
  // The bytes 252, 253, 254 encode to the values 63, 15, 55, 62, so both characters that differ
  // from plain base64 occur. 256 bytes leave one over after groups of three, where padding would
  // otherwise appear.
  for (int i = 0; i < 256; ++i) bytes += static_cast<char>(i);
  const auto encoded = base64url_encode(bytes);
  EXPECT_EQ(encoded.find_first_of("+/="), std::string::npos);
  EXPECT_EQ(base64url_decode(encoded).value(), bytes);
}

}  // namespace
}  // namespace keldrin::services
