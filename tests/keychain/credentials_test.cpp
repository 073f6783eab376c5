// Item identity, the text check on stored data and the outcome texts.
#include <gtest/gtest.h>

#include "keldrin/credentials/store.hpp"

namespace {

using namespace keldrin::credentials;

// The key becomes the item's account under one fixed service name. An empty key gives an error
// instead of an item.
TEST(Entry, NamesTheItemOrRefusesAnEmptyKey) {
  const auto id = entry("sb-auth-token");
  ASSERT_TRUE(id.ok());
  EXPECT_EQ(id.value().service, "com.brenvollat.keldrin.mac");
  EXPECT_EQ(id.value().account, "sb-auth-token");

  const auto empty = entry("");
  ASSERT_FALSE(empty.ok());
  EXPECT_EQ(empty.error().kind, ErrorKind::invalid_attribute);
  EXPECT_EQ(empty.error().text(), "Attribute user is invalid: cannot be empty");
}

// The second field is the detail, which these texts append after a colon for access and platform
// failures. The other two kinds have fixed texts.
TEST(StoreError, Texts) {
  EXPECT_EQ((StoreError{ErrorKind::no_entry, {}, {}}).text(),
            "No matching entry found in secure storage");
  EXPECT_EQ((StoreError{ErrorKind::no_storage_access, "locked", {}}).text(),
            "Couldn't access platform secure storage: locked");
  EXPECT_EQ((StoreError{ErrorKind::platform_failure, "error code 5", {}}).text(),
            "Platform secure storage failure: error code 5");
  EXPECT_EQ((StoreError{ErrorKind::bad_encoding, {}, {}}).text(), "Data is not UTF-8 encoded");
}

TEST(Utf8, StrictCheck) {
  struct Case {
    std::string bytes;
    bool valid;
  };
  using namespace std::string_literals;
  // The `s` suffix keeps the leading zero byte; as a plain literal that case would turn into an
  // empty string. F4 8F BF BF is the highest code point and F4 90 80 80 is the next value up. C0
  // AF carries the bits of 0x2F, a slash, in two bytes where one is enough. In the last case C3
  // needs a continuation byte but gets a parenthesis.
  const Case cases[] = {
      {"", true},
      {"plain ascii", true},
      {"\0inside"s, true},
      {"é 中 🔑", true},
      {"\xF4\x8F\xBF\xBF", true},  // U+10FFFF
      {"\xEF\xBF\xBD", true},      // U+FFFD
      {"\xff", false},
      {"\x80", false},              // lone continuation
      {"\xC3", false},              // cut short
      {"\xE4\xB8", false},          // cut short
      {"\xC0\xAF", false},          // overlong '/'
      {"\xE0\x80\xAF", false},      // overlong
      {"\xED\xA0\x80", false},      // surrogate U+D800
      {"\xF4\x90\x80\x80", false},  // past U+10FFFF
      {"\xF8\x88\x80\x80\x80", false},
      {"ok\xC3(", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(is_utf8(c.bytes), c.valid) << testing::PrintToString(c.bytes);
}

}  // namespace
