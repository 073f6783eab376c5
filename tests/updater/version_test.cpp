/*
 * Checks parse_version through its results alone: neighbouring versions must compare in order,
 * accepted text must print back as expected, and malformed text must give a failed result.
 */
#include "keldrin/updater/version.hpp"

#include <gtest/gtest.h>

namespace keldrin::updater {
namespace {

TEST(Version, OrdersReleasesAsSemanticVersions) {
  // Ascending; each ranks strictly above the one before.
  const char* ascending[] = {"0.1.7-alpha",  "0.1.7-alpha.1", "0.1.7-alpha.beta", "0.1.7-beta",
                             "0.1.7-beta.2", "0.1.7-beta.11", "0.1.7-rc.1",       "0.1.7",
                             "0.1.8-beta.1", "0.1.8",         "0.1.10",           "0.2.0",
                             "1.0.0",        "10.0.0"};
  // Only neighbours are compared, so a new entry must go in at its rank; 0.1.10 after 0.1.8 shows
  // that numbers are compared by value, not as text.
  for (std::size_t i = 1; i < std::size(ascending); ++i) {
    auto lower = parse_version(ascending[i - 1]);
    auto higher = parse_version(ascending[i]);
    // ASSERT rather than EXPECT: it ends the test before value() is called on a failed parse.
    ASSERT_TRUE(lower.ok() && higher.ok()) << ascending[i];
    EXPECT_LT(lower.value(), higher.value()) << ascending[i - 1] << " < " << ascending[i];
  }
}

TEST(Version, IgnoresLeadingVsAndKeepsBuildMetadata) {
  EXPECT_EQ(parse_version("vv0.1.8").value().to_string(), "0.1.8");
  EXPECT_EQ(parse_version("0.1.8-beta.1+exp.sha.5114f85").value().to_string(),
            "0.1.8-beta.1+exp.sha.5114f85");
  // Semantic versioning ignores build metadata in precedence, but here it must break the tie, so
  // +1 sorts below +2.
  EXPECT_LT(parse_version("0.1.8+1").value(), parse_version("0.1.8+2").value());
}

TEST(Version, RefusesTextThatIsNoVersion) {
  // The last entry's major number is 2^64, one more than 64 unsigned bits hold, so it must be
  // refused rather than wrap to 0.
  for (const char* text : {"", "v", "0.1", "0.1.7.1", "01.1.7", "0.1.x", "0.1.7-", "0.1.7-01",
                           "0.1.7+", "0.1.7-be ta", " 0.1.7", "18446744073709551616.0.0"}) {
    EXPECT_FALSE(parse_version(text).ok()) << '"' << text << '"';
  }
}

}  // namespace
}  // namespace keldrin::updater
