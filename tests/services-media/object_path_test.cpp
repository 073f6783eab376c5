/*
 * Checks with small tables of inputs that check_object_path tells acceptable paths from refused
 * ones, and that decode_url_path turns percent escapes into characters or reports an error.
 */
#include "services/media/object_path.hpp"

#include <gtest/gtest.h>

#include <string>

namespace keldrin::services {
namespace {

TEST(ObjectPath, AcceptsOrdinaryPaths) {
  // Two dots inside a longer segment are fine, as in "a..b/c"; 1024 characters still pass, while
  // 1025 are refused below.
  for (const std::string& path :
       {std::string("u1/1700000000000_1_abc123.jpg"), std::string("a"), std::string("a/b/c.d"),
        std::string("a..b/c"), std::string("user/photo with space.jpg"), std::string(1024, 'x')}) {
    EXPECT_TRUE(check_object_path(path).ok()) << path;
  }
}

TEST(ObjectPath, RefusesUnsafePaths) {
  // The length 3 keeps the NUL inside the string; without it the string would end at "a", which is
  // accepted.
  for (const std::string& path :
       {std::string(), std::string("/etc/passwd"), std::string("../x"), std::string("a/../../x"),
        std::string("a/./b"), std::string(".."), std::string("a//b"), std::string("a/"),
        std::string("a\\..\\b"), std::string("a\0b", 3), std::string("a\nb"),
        std::string(1025, 'x')}) {
    EXPECT_FALSE(check_object_path(path).ok()) << path;
  }
}

TEST(ObjectPath, DecodesEscapesButNotPlus) {
  struct Case {
    std::string in;
    std::string out;
  };
  // Decoding lets ".." and "/" through without an error, so only a check made on the decoded text
  // can see them.
  for (const Case& c : {Case{"a%20b", "a b"}, Case{"a+b", "a+b"}, Case{"%2e%2E", ".."},
                        Case{"%2F", "/"}, Case{"plain", "plain"}}) {
    auto decoded = decode_url_path(c.in);
    ASSERT_TRUE(decoded.ok()) << c.in;
    EXPECT_EQ(decoded.value(), c.out);
  }
  for (const std::string& bad :
       {std::string("%"), std::string("%2"), std::string("%zz"), std::string("abc%4")}) {
    EXPECT_FALSE(decode_url_path(bad).ok()) << bad;
  }
}

}  // namespace
}  // namespace keldrin::services
