#include "services/core/http.hpp"

#include <gtest/gtest.h>

namespace keldrin::services {
namespace {

TEST(Query, DecodesAsTheClientLibraryEncodes) {
  const auto q = parse_query(
      "select=id%2Cprofile%3Aprofiles%21fk%28id%29&tags=cs.%7Ba%2Cb+c%7D&x=%zz&flag&empty=");
  ASSERT_EQ(q.size(), 5u);
  EXPECT_EQ(q[0].second, "id,profile:profiles!fk(id)");
  EXPECT_EQ(q[1].second, "cs.{a,b c}");
  EXPECT_EQ(q[2].second, "%zz");  // a broken escape stays as it is
  EXPECT_EQ(q[3], std::make_pair(std::string("flag"), std::string()));
  EXPECT_EQ(q[4].second, "");
}

TEST(Router, MatchesPatternsAndAnswersCors) {
  Router router;
  router.add(http::verb::get, "/rest/v1/:table", [](Request& r) {
    return json_reply(http::status::ok, {{"table", r.param("table")}});
  });
  router.add(http::verb::post, "/storage/v1/object/:bucket/*", [](Request& r) {
    return json_reply(http::status::ok, {{"bucket", r.param("bucket")}, {"rest", r.param("*")}});
  });
  router.add(http::verb::get, "/boom", [](Request&) -> Response { throw std::runtime_error("x"); });

  auto call = [&](http::verb method, std::string target) {
    HttpRequest req{method, target, 11};
    return router.handle(req);
  };
  auto res = call(http::verb::get, "/rest/v1/moments?select=*");
  EXPECT_EQ(res.result(), http::status::ok);
  EXPECT_EQ(res.body(), R"({"table":"moments"})");
  EXPECT_EQ(res[http::field::access_control_allow_origin], "*");

  res = call(http::verb::post, "/storage/v1/object/moment-photos/a/b%20c.jpg");
  EXPECT_EQ(res.body(), R"({"bucket":"moment-photos","rest":"a/b c.jpg"})");

  EXPECT_EQ(call(http::verb::delete_, "/rest/v1/moments").result(),
            http::status::method_not_allowed);
  EXPECT_EQ(call(http::verb::get, "/nowhere").result(), http::status::not_found);
  EXPECT_EQ(call(http::verb::get, "/boom").result(), http::status::internal_server_error);
  res = call(http::verb::options, "/anything");
  EXPECT_EQ(res.result(), http::status::no_content);
  EXPECT_NE(
      std::string(res[http::field::access_control_allow_headers]).find("x-supabase-api-version"),
      std::string::npos);
}

}  // namespace
}  // namespace keldrin::services
