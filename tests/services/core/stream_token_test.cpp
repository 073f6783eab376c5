/*
 * Makes signed tokens that carry a video id and an expiry, and verifies them against a given time
 * and key. Verification yields the id, or nullopt for an expired, altered or wrongly keyed token.
 */
#include "services/core/stream_token.hpp"

#include <gtest/gtest.h>

#include <string>

namespace keldrin::services {
namespace {

constexpr std::string_view kKey = "test-signing-key";
constexpr std::string_view kUid = "0123456789abcdef0123456789abcdef";

TEST(StreamToken, RoundTripsUntilItExpires) {
  const std::string token = make_stream_token(kUid, 1000, kKey);
  EXPECT_EQ(token.find('/'), std::string::npos);
  EXPECT_FALSE(is_video_uid(token));
  // The expiry second itself is already too late: 999 passes, 1000 does not.
  EXPECT_EQ(verify_stream_token(token, 999, kKey), std::string(kUid));
  EXPECT_EQ(verify_stream_token(token, 1000, kKey), std::nullopt);
  EXPECT_EQ(verify_stream_token(token, 5000, kKey), std::nullopt);
}

TEST(StreamToken, RefusesForgedTokens) {
  const std::string token = make_stream_token(kUid, 1000, kKey);
  std::string other_uid = token;
  other_uid[0] = '1';
  std::string later = token;
  // Offset 33 is past the 32 characters of the id and one separator, where the four digits of 1000
  // stand. Changing the layout of the token means changing this offset.
  later.replace(33, 4, "9999");
  std::string flipped = token;
  flipped.back() = flipped.back() == 'A' ? 'B' : 'A';
  for (const std::string& forged :
       {other_uid, later, flipped, std::string(kUid), std::string(), std::string("a.b.c"),
        token.substr(0, token.size() - 1), token + "x"}) {
    // Time 0 is before the expiry, so no refusal here can be put down to age.
    EXPECT_EQ(verify_stream_token(forged, 0, kKey), std::nullopt) << forged;
  }
  EXPECT_EQ(verify_stream_token(token, 0, "another key"), std::nullopt);
}

TEST(StreamToken, RecognisesVideoIds) {
  EXPECT_TRUE(is_video_uid(kUid));
  EXPECT_FALSE(is_video_uid("0123456789ABCDEF0123456789abcdef"));
  EXPECT_FALSE(is_video_uid("0123456789abcdef0123456789abcde"));
  EXPECT_FALSE(is_video_uid("0123456789abcdef0123456789abcdeg"));
}

}  // namespace
}  // namespace keldrin::services
