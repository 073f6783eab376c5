// Percent-decoding and the UTF-8 checks.
#include "keldrin/base/text.hpp"

#include <gtest/gtest.h>

#include <string>

namespace keldrin {
namespace {

using namespace std::string_literals;

// The bytes are held in std::string so that an embedded NUL counts: "\0inside"s has seven bytes,
// while the plain literal would arrive empty.
TEST(Utf8, StrictCheck) {
  struct Case {
    std::string bytes;
    bool valid;
  };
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

// One replacement per bad byte, not per sequence: the three surrogate bytes give three marks. In
// "ok\xC3(" only the lead byte is replaced and the bracket survives. NUL passes the strict check
// above but is replaced here.
TEST(Utf8, LossyReplacesEachInvalidByte) {
  struct Case {
    std::string bytes;
    std::string out;
  };
  const Case cases[] = {
      {"", ""},
      {"é 中 🔑", "é 中 🔑"},
      {"\xff\xfe\x80", "\uFFFD\uFFFD\uFFFD"},
      {"a\xC3", "a\uFFFD"},
      {"\xED\xA0\x80", "\uFFFD\uFFFD\uFFFD"},  // a surrogate: three bad bytes
      {"\0index"s, "\uFFFDindex"},             // no path or page carries a NUL
      {"ok\xC3(", "ok\uFFFD("},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(lossy_utf8(c.bytes), c.out) << testing::PrintToString(c.bytes);
  }
}

// A percent sign without two hex digits after it stays, and decoding resumes at the next
// character: in "%%41" the first sign is kept and "%41" becomes A. With plus_is_space set, a
// literal plus turns into a space, but one decoded from %2B remains a plus.
TEST(PercentDecode, DecodesOnlyWholeEscapes) {
  struct Case {
    const char* text;
    bool plus_is_space;
    std::string out;
  };
  const Case cases[] = {
      {"a%20b", false, "a b"},  {"%41%6a%6A", false, "Ajj"}, {"%e4%b8%ad", false, "中"},
      {"100%", false, "100%"},  {"%4", false, "%4"},         {"%zz%4g", false, "%zz%4g"},
      {"%%41", false, "%A"},    {"%00x", false, "\0x"s},     {"a+b", false, "a+b"},
      {"a+b%2B", true, "a b+"},
  };
  for (const auto& c : cases) EXPECT_EQ(percent_decode(c.text, c.plus_is_space), c.out) << c.text;
}

}  // namespace
}  // namespace keldrin
