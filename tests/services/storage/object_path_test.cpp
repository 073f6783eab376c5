/*
 * Tries the object path check on both sides of its rules: 1024 characters pass and 1025 fail, and
 * a..b is an ordinary name while a segment of just two dots is refused.
 */
#include "services/storage/object_path.hpp"

#include <gtest/gtest.h>

#include <string>

namespace keldrin::services {
namespace {

TEST(ObjectPath, AcceptsOrdinaryPaths) {
  for (const std::string& path :
       {std::string("u1/1700000000000_1_abc123.jpg"), std::string("a"), std::string("a/b/c.d"),
        std::string("a..b/c"), std::string("user/photo with space.jpg"), std::string(1024, 'x')}) {
    EXPECT_TRUE(check_object_path(path).ok()) << path;
  }
}

TEST(ObjectPath, RefusesUnsafePaths) {
  // The explicit length 3 keeps the NUL byte inside the string, which would otherwise end after a.
  for (const std::string& path :
       {std::string(), std::string("/etc/passwd"), std::string("../x"), std::string("a/../../x"),
        std::string("a/./b"), std::string(".."), std::string("a//b"), std::string("a/"),
        std::string("a\\..\\b"), std::string("a\0b", 3), std::string("a\nb"),
        std::string(1025, 'x')}) {
    EXPECT_FALSE(check_object_path(path).ok()) << path;
  }
}

}  // namespace
}  // namespace keldrin::services
