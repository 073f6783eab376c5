/*
 * Checks the reading of single fields out of parsed JSON, and the parsing of text under a size and
 * a depth bound. A read gives back a result that holds either the value or an error, and the tests
 * compare the error's kind and, in places, its message. The optional form turns a missing field
 * into a successful empty value and keeps the wrong-type fault. The bounded parse is judged by
 * success or failure alone.
 */
#include "services/core/json_read.hpp"

#include <gtest/gtest.h>

#include <string>

namespace keldrin::services {
namespace {

using nlohmann::json;
using Kind = JsonFault::Kind;

// Every value a stranger might put where a field is expected, read as each kind: the answer is
// the value, "missing" or "wrong type", never an exception.
TEST(JsonRead, FieldsAreReadByTheirTypeOrAnswerAFault) {
  const json doc = json::parse(R"({
    "text": "HS256", "number": 1, "negative": -7, "big": 9223372036854775807,
    "too_big": 9223372036854775808, "huge": 18446744073709551616, "fraction": 1.5,
    "yes": true, "nothing": null, "list": [1], "object": {"a": 1}
  })");
  // One key read as six types, in the order of the members: the row for "number" (W, {}, {}, W, W,
  // W) says that it reads as an integer and as a double, and is a wrong type for the rest.
  struct Case {
    const char* key;
    std::optional<Kind> string, integer, number, boolean, object, array;  // nullopt: read
  };
  const auto W = Kind::wrong_type;
  const auto M = Kind::missing;
  // The integer column ends where int64 does: 9223372036854775807 reads, one more is a wrong type
  // there but still reads as a double. 1.5 is not rounded to an integer, and null faults just like
  // an absent key.
  const Case cases[] = {
      {"text", {}, W, W, W, W, W},      {"number", W, {}, {}, W, W, W},
      {"negative", W, {}, {}, W, W, W}, {"big", W, {}, {}, W, W, W},
      {"too_big", W, W, {}, W, W, W},   {"huge", W, W, {}, W, W, W},
      {"fraction", W, W, {}, W, W, W},  {"yes", W, W, W, {}, W, W},
      {"nothing", M, M, M, M, M, M},    {"absent", M, M, M, M, M, M},
      {"list", W, W, W, W, W, {}},      {"object", W, W, W, W, {}, W},
  };
  const auto fault = [](const auto& read) -> std::optional<Kind> {
    if (read) return std::nullopt;
    return read.error().kind;
  };
  for (const auto& c : cases) {
    EXPECT_EQ(fault(read_json_field<std::string>(doc, c.key)), c.string) << c.key;
    EXPECT_EQ(fault(read_json_field<std::int64_t>(doc, c.key)), c.integer) << c.key;
    EXPECT_EQ(fault(read_json_field<double>(doc, c.key)), c.number) << c.key;
    EXPECT_EQ(fault(read_json_field<bool>(doc, c.key)), c.boolean) << c.key;
    EXPECT_EQ(fault(read_json_field<JsonObject>(doc, c.key)), c.object) << c.key;
    EXPECT_EQ(fault(read_json_field<JsonArray>(doc, c.key)), c.array) << c.key;
  }
  EXPECT_EQ(read_json_field<std::int64_t>(doc, "big").value(), 9223372036854775807);
  EXPECT_EQ(read_json_field<std::string>(doc, "text").value(), "HS256");
  EXPECT_EQ((*read_json_field<JsonObject>(doc, "object").value())["a"], 1);
}

TEST(JsonRead, AnythingButAnObjectHasNoFields) {
  // The string and the array hold the text "alg" itself, which must not pass for a field of that
  // name.
  for (const char* text : {"null", "1", "\"alg\"", "[\"alg\"]", "true"}) {
    const auto read = read_json_field<std::string>(json::parse(text), "alg");
    ASSERT_FALSE(read.ok()) << text;
    EXPECT_EQ(read.error().kind, Kind::missing) << text;
  }
}

TEST(JsonRead, OptionalFieldsFaultOnlyOnAnotherType) {
  const json doc = {{"role", 5}, {"sub", "u1"}, {"none", nullptr}};
  // Two layers: value() unwraps the result, has_value() asks whether the field was there.
  EXPECT_FALSE(read_optional_json_field<std::string>(doc, "absent").value().has_value());
  EXPECT_FALSE(read_optional_json_field<std::string>(doc, "none").value().has_value());
  EXPECT_EQ(read_optional_json_field<std::string>(doc, "sub").value(), "u1");
  const auto wrong = read_optional_json_field<std::string>(doc, "role");
  ASSERT_FALSE(wrong.ok());
  EXPECT_EQ(wrong.error().message(), "\"role\" must be a string");
  EXPECT_EQ(read_json_field<std::string>(doc, "absent").error().message(), "\"absent\" is missing");
}

TEST(JsonRead, BoundedParseRefusesLongAndDeepTextBeforeParsing) {
  struct Case {
    const char* name;
    std::string text;
    bool ok;
  };
  const Case cases[] = {
      {"within both", R"({"a":[1,2,3]})", true},
      {"at the size bound", std::string(R"({"a":")") + std::string(90, 'x') + "\"}", true},
      {"one byte over", std::string(R"({"a":")") + std::string(91, 'x') + "\"}", false},
      {"at the depth bound", std::string(4, '[') + std::string(4, ']'), true},
      {"one level deeper", std::string(5, '[') + std::string(5, ']'), false},
      {"a million levels", std::string(1'000'000, '['), false},
      {"not JSON", "{", false},
  };
  for (const auto& c : cases) {
    // The million brackets get a size bound they fit in, so that depth is what they exceed. The
    // others get 98 bytes: 6 before the x's, 90 of them and 2 after make exactly 98, and one more
    // x makes 99.
    const std::size_t max_bytes = c.text.size() > 1000 ? 10'000'000 : 98;
    EXPECT_EQ(parse_bounded_json(c.text, max_bytes, 4).ok(), c.ok) << c.name;
  }
}

}  // namespace
}  // namespace keldrin::services
