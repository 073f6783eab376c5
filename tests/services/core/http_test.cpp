#include "services/core/http.hpp"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/beast/core.hpp>
#include <filesystem>
#include <thread>

#include "services/core/ids.hpp"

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

// A spooling route over a real socket: the body goes to a file of the server's naming, held
// to the route's limit while it arrives, and the file is gone once the request is answered.
TEST(Listener, SpoolsLargeBodiesToAFileWithinTheRoutesLimit) {
  namespace fs = std::filesystem;
  namespace asio = boost::asio;
  const fs::path spool = fs::temp_directory_path() / ("spool-test-" + random_hex(8));
  fs::create_directories(spool);
  Router router;
  std::string seen;
  bool was_spooled = false;
  router.add(
      http::verb::post, "/upload/:ticket",
      [&](Request& r) {
        seen = std::string(r.body());
        was_spooled = r.spooled != nullptr && r.raw.body().empty() &&
                      fs::exists(r.spooled->file()) && r.spooled->file().parent_path() == spool;
        return json_reply(http::status::ok, {{"bytes", r.body().size()}});
      },
      Spool{spool, 1000});
  router.add(http::verb::post, "/other", [](Request& r) {
    return json_reply(http::status::ok, {{"bytes", r.body().size()}});
  });

  asio::io_context io;
  Listener listener(io, router, 0, 100);
  listener.start();
  std::jthread runner([&io] { io.run(); });
  const auto send = [&](const std::string& target, std::string body, bool chunked) {
    asio::io_context client_io;
    boost::beast::tcp_stream stream(client_io);
    stream.connect({asio::ip::make_address("127.0.0.1"), listener.port()});
    HttpRequest request{http::verb::post, target, 11};
    request.body() = std::move(body);
    request.chunked(chunked);
    if (!chunked) request.prepare_payload();
    boost::beast::error_code ec;
    http::write(stream, request, ec);
    boost::beast::flat_buffer buffer;
    Response response;
    http::read(stream, buffer, response, ec);
    return response.result();
  };
  for (const bool chunked : {false, true}) {
    EXPECT_EQ(send("/upload/t", std::string(1000, 'v'), chunked), http::status::ok);
    EXPECT_TRUE(was_spooled);
    EXPECT_EQ(seen, std::string(1000, 'v'));
    EXPECT_EQ(send("/upload/t", std::string(1001, 'v'), chunked), http::status::payload_too_large);
    EXPECT_EQ(send("/other", std::string(101, 'v'), chunked), http::status::payload_too_large);
    EXPECT_EQ(send("/other", std::string(100, 'v'), chunked), http::status::ok);
  }
  EXPECT_EQ(send("/upload/t", "", false), http::status::ok);
  EXPECT_EQ(seen, "");
  io.stop();
  runner.join();
  EXPECT_TRUE(fs::is_empty(spool));
  fs::remove_all(spool);
}

}  // namespace
}  // namespace keldrin::services
