/*
 * Runs the select, filter and order parsers on short texts and compares the pieces they hand back.
 * The parsers are called directly, with no server or database behind them. Each returns a result
 * that holds either a value or an error, so the tests assert ok() before they look into value(),
 * and malformed text has to come back as an error.
 */
#include "services/rest/query_syntax.hpp"

#include <gtest/gtest.h>

namespace keldrin::services {
namespace {

TEST(Select, ParsesTheListsThePageSends) {
  const auto items = parse_select(
      "id,user_id,profile:profiles!moment_collaborators_user_id_fkey(id,username),saved_at,"
      "moments:moment_id(*)");
  ASSERT_TRUE(items.ok()) << items.error();
  const auto& v = items.value();
  // Commas inside parentheses do not split the outer list, so this text gives five items, with
  // profile at index 2 and moments at index 4.
  ASSERT_EQ(v.size(), 5u);
  EXPECT_EQ(v[2].kind, SelectItem::Kind::embed);
  EXPECT_EQ(v[2].alias, "profile");
  EXPECT_EQ(v[2].name, "profiles");
  EXPECT_EQ(v[2].hint, "moment_collaborators_user_id_fkey");
  ASSERT_EQ(v[2].children.size(), 2u);
  EXPECT_EQ(v[2].children[1].name, "username");
  EXPECT_EQ(v[4].alias, "moments");
  EXPECT_EQ(v[4].name, "moment_id");
  EXPECT_EQ(v[4].children[0].kind, SelectItem::Kind::star);
}

TEST(Select, RefusesWhatItCannotRead) {
  for (const char* bad : {"id,", "a(b", "a)", "id;drop table moments", "x::text", "a!b",
                          "\"quoted\"", "a:(b)", "*,"}) {
    EXPECT_FALSE(parse_select(bad).ok()) << bad;
  }
}

TEST(Filter, ReadsEveryOperatorThePageUses) {
  struct Case {
    const char* text;
    const char* op;
    bool negate;
    std::vector<std::string> values;
  };
  // After an optional not. the operator ends at the next dot, so eq.a.b keeps a.b as its value. An
  // empty eq. gives one empty string, while in.() gives no values at all.
  const Case cases[] = {
      {"eq.u1", "eq", false, {"u1"}},
      {"eq.", "eq", false, {""}},
      {"eq.a.b", "eq", false, {"a.b"}},
      {"in.(a,b,\"x,y\")", "in", false, {"a", "b", "x,y"}},
      {"in.()", "in", false, {}},
      {"in.(\"q\\\"uote\")", "in", false, {"q\"uote"}},
      {"cs.{a,b c}", "cs", false, {"a", "b c"}},
      {"is.null", "is", false, {"null"}},
      {"not.is.null", "is", true, {"null"}},
      {"eq.' OR 1=1 --", "eq", false, {"' OR 1=1 --"}},
  };
  for (const auto& c : cases) {
    const auto f = parse_filter("col", c.text);
    ASSERT_TRUE(f.ok()) << c.text << ": " << f.error();
    EXPECT_EQ(f.value().op, c.op) << c.text;
    EXPECT_EQ(f.value().negate, c.negate) << c.text;
    EXPECT_EQ(f.value().values, c.values) << c.text;
  }
  for (const char* bad : {"u1", "like.a*", "in.a,b", "in.(\"open", "is.maybe", "cs.a", "sql.x"}) {
    EXPECT_FALSE(parse_filter("col", bad).ok()) << bad;
  }
}

TEST(Order, ReadsDirectionsAndNulls) {
  const auto order = parse_order("saved_at.desc,title,created_at.asc.nullsfirst");
  ASSERT_TRUE(order.ok());
  ASSERT_EQ(order.value().size(), 3u);
  EXPECT_TRUE(order.value()[0].descending);
  EXPECT_FALSE(order.value()[1].descending);
  // Here -1 is the result of nullsfirst.
  EXPECT_EQ(order.value()[2].nulls, -1);
  for (const char* bad : {"", "a.up", "a;b", "a,,b", "1a"}) {
    EXPECT_FALSE(parse_order(bad).ok()) << bad;
  }
}

}  // namespace
}  // namespace keldrin::services
