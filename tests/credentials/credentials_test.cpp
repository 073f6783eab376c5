// Item identity and the outcome texts.
#include <gtest/gtest.h>

#include "keldrin/credentials/store.hpp"

namespace {

using namespace keldrin::credentials;

// An empty key yields an error instead of an identity; its text calls the attribute "user",
// although the field is account.
TEST(Entry, NamesTheItemOrRefusesAnEmptyKey) {
  const auto id = entry("com.example.service", "sb-auth-token");
  ASSERT_TRUE(id.ok());
  EXPECT_EQ(id.value().service, "com.example.service");
  EXPECT_EQ(id.value().account, "sb-auth-token");

  const auto empty = entry("com.example.service", "");
  ASSERT_FALSE(empty.ok());
  EXPECT_EQ(empty.error().kind, ErrorKind::invalid_attribute);
  EXPECT_EQ(empty.error().text(), "Attribute user is invalid: cannot be empty");
}

// The second field is the detail, appended after the colon for no_storage_access and
// platform_failure; the other two kinds have fixed texts.
TEST(StoreError, Texts) {
  // The extra parentheses keep the commas inside the braces from splitting the macro's arguments.
  EXPECT_EQ((StoreError{ErrorKind::no_entry, {}, {}}).text(),
            "No matching entry found in secure storage");
  EXPECT_EQ((StoreError{ErrorKind::no_storage_access, "locked", {}}).text(),
            "Couldn't access platform secure storage: locked");
  EXPECT_EQ((StoreError{ErrorKind::platform_failure, "error code 5", {}}).text(),
            "Platform secure storage failure: error code 5");
  EXPECT_EQ((StoreError{ErrorKind::bad_encoding, {}, {}}).text(), "Data is not UTF-8 encoded");
}

}  // namespace
