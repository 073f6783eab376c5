/*
 * Checks that version text is parsed strictly, ordered by semantic version precedence and written
 * back with its pre-release and build parts. The tests all go through parse_version, whose result
 * either holds a Version or is not ok. Ordering and equality are deliberately different relations:
 * <=> leaves build metadata out, while == takes it in.
 */
#include "keldrin/base/version.hpp"

#include <gtest/gtest.h>

namespace keldrin {
namespace {

// Numeric parts compare as numbers, which text order would get wrong: beta.2 ranks below beta.11,
// and 0.1.8 below 0.1.10. A pre-release ranks below its release, and a longer identifier list
// above its own prefix.
TEST(Version, OrdersReleasesAsSemanticVersions) {
  // Ascending; each ranks strictly above the one before.
  const char* ascending[] = {"0.1.7-alpha",  "0.1.7-alpha.1", "0.1.7-alpha.beta", "0.1.7-beta",
                             "0.1.7-beta.2", "0.1.7-beta.11", "0.1.7-rc.1",       "0.1.7",
                             "0.1.8-beta.1", "0.1.8",         "0.1.10",           "0.2.0",
                             "1.0.0",        "10.0.0"};
  // Comparing neighbours is enough for the whole list, provided the ordering is transitive.
  for (std::size_t i = 1; i < std::size(ascending); ++i) {
    auto lower = parse_version(ascending[i - 1]);
    auto higher = parse_version(ascending[i]);
    ASSERT_TRUE(lower.ok() && higher.ok()) << ascending[i];
    EXPECT_LT(lower.value(), higher.value()) << ascending[i - 1] << " < " << ascending[i];
  }
}

TEST(Version, IgnoresLeadingVsAndKeepsBuildMetadata) {
  EXPECT_EQ(parse_version("vv0.1.8").value().to_string(), "0.1.8");
  EXPECT_EQ(parse_version("0.1.8-beta.1+exp.sha.5114f85").value().to_string(),
            "0.1.8-beta.1+exp.sha.5114f85");
  const auto v = parse_version("1.2.3-beta.1+build.5").value();
  // The dotted parts are kept as separate strings, so "beta.1" becomes two identifiers and build
  // number 5 stays text.
  EXPECT_EQ(v, (Version{1, 2, 3, {"beta", "1"}, {"build", "5"}}));
}

// Build metadata takes no part in precedence: a build of the same version is no update,
// whichever way round, and it does not lift a pre-release above its release.
TEST(Version, BuildMetadataDoesNotOrder) {
  struct Case {
    const char* a;
    const char* b;
    // A weak ordering can call two versions equivalent although they are not equal, which is the
    // case for differing builds.
    std::weak_ordering order;
  };
  const Case cases[] = {
      {"0.1.7+1", "0.1.7", std::weak_ordering::equivalent},
      {"0.1.7", "0.1.7+1", std::weak_ordering::equivalent},
      {"0.1.8+1", "0.1.8+2", std::weak_ordering::equivalent},
      {"0.1.8+2", "0.1.8+10", std::weak_ordering::equivalent},
      {"0.1.8+zzz", "0.1.8+1", std::weak_ordering::equivalent},
      {"0.1.7-rc.1+9", "0.1.7-rc.1", std::weak_ordering::equivalent},
      {"0.1.7-rc.1+999", "0.1.7", std::weak_ordering::less},
      {"0.1.7+999", "0.1.8-alpha", std::weak_ordering::less},
      {"0.1.8+1", "0.1.7+2", std::weak_ordering::greater},
  };
  for (const auto& c : cases) {
    const auto a = parse_version(c.a).value();
    const auto b = parse_version(c.b).value();
    EXPECT_TRUE((a <=> b) == c.order) << c.a << " <=> " << c.b;
  }
  // Equivalent is not equal: the texts still differ.
  EXPECT_NE(parse_version("0.1.7+1").value(), parse_version("0.1.7").value());
  // Greater-than follows <=>, so an added build number does not make a version newer.
  EXPECT_FALSE(parse_version("0.1.7+1").value() > parse_version("0.1.7").value());
}

TEST(Version, RefusesTextThatIsNoVersion) {
  // The last text starts with 2^64, one more than an unsigned 64-bit number can hold, so it must
  // be refused and not wrap to 0.0.0. A lone "v" has nothing left once the prefix is skipped.
  for (const char* text : {"", "v", "0.1", "0.1.7.1", "01.1.7", "0.1.x", "0.1.7-", "0.1.7-01",
                           "0.1.7+", "0.1.7-be ta", " 0.1.7", "18446744073709551616.0.0"}) {
    EXPECT_FALSE(parse_version(text).ok()) << '"' << text << '"';
  }
}

TEST(Version, AcceptsAndRejects) {
  struct Case {
    const char* text;
    bool ok;
  };
  // A single zero is a valid numeric identifier, so "1.2.3-0" passes, while the leading zero in
  // "1.2.3-01" is refused.
  const Case cases[] = {
      {"0.1.7", true},    {"1.2.3-beta.1+build.5", true},
      {"10.20.30", true}, {"1.2.3-0", true},
      {"1.2", false},     {"1.2.3.4", false},
      {"01.2.3", false},  {"1.2.3-01", false},
      {"1.2.3-", false},  {"1.2.3+", false},
      {"a.b.c", false},   {"", false},
      {"1..3", false},    {"99999999999999999999.0.0", false},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_version(c.text).ok(), c.ok) << c.text;
}

}  // namespace
}  // namespace keldrin
