#include "services/core/code_points.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace keldrin::services {
namespace {

TEST(CodePointsTest, BlankIsNothingButUnicodeWhiteSpace) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {"", true},
      {" \t\r\n\v\f", true},
      {"\u00a0\u2003\u3000\u2028\u0085", true},  // no-break, em and ideographic space, ...
      {" a ", false},
      {"\u200b", false},  // a zero-width space is not white space
      {"\xc2", false},    // a cut sequence
      {"\xe3\x80", false},
      {"\x80 ", false},
      {" \xf0\x9f\x8e\x88", false},
  };
  for (const auto& [text, blank] : cases) EXPECT_EQ(is_blank(text), blank) << text;
}

}  // namespace
}  // namespace keldrin::services
