#include "services/core/http.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio/io_context.hpp>
#include <boost/beast/core.hpp>
#include <filesystem>
#include <thread>

#include "services/core/db.hpp"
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
  router.add(http::verb::get, "/rest/v1/:table",
             [](Request& r) {
               return json_reply(http::status::ok, {{"table", r.param("table")}});
             },
             {});
  router.add(http::verb::post, "/storage/v1/object/:bucket/*",
             [](Request& r) {
               return json_reply(http::status::ok,
                                 {{"bucket", r.param("bucket")}, {"rest", r.param("*")}});
             },
             {});
  router.add(http::verb::get, "/boom", [](Request&) -> Response { throw std::runtime_error("x"); },
             {});

  auto call = [&](http::verb method, std::string target) {
    HttpRequest req{method, target, 11};
    return router.handle(req);
  };
  auto res = call(http::verb::get, "/rest/v1/moments?select=*");
  EXPECT_EQ(res.result(), http::status::ok);
  EXPECT_EQ(res.body(), R"({"table":"moments"})");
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
  router.add(http::verb::post, "/other",
             [](Request& r) {
               return json_reply(http::status::ok, {{"bytes", r.body().size()}});
             },
             {.body_limit = 100, .json = false});

  asio::io_context io;
  Listener listener(io, router, 0);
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

// Whatever a handler throws, of whatever type, ends its own request; the router answers the
// next one as before. A busy database is a moment's congestion: 503 with a reason.
TEST(Router, NoExceptionGetsPastItsRequest) {
  struct Case {
    const char* name;
    std::function<void()> raise;
    http::status expected;
  };
  const Case cases[] = {
      {"a standard exception", [] { throw std::runtime_error("x"); },
       http::status::internal_server_error},
      {"an exception of no standard type", [] { throw 42; }, http::status::internal_server_error},
      {"a JSON type error", [] { (void)nlohmann::json(1).get<std::string>(); },
       http::status::internal_server_error},
      {"a locked database", [] { throw DbError(SQLITE_BUSY, "database is locked"); },
       http::status::service_unavailable},
      {"a write past its time", [] { throw DbError(SQLITE_INTERRUPT, "interrupted"); },
       http::status::service_unavailable},
      {"another database error", [] { throw DbError(SQLITE_CORRUPT, "malformed"); },
       http::status::internal_server_error},
  };
  for (const auto& c : cases) {
    Router router;
    router.add(http::verb::get, "/fails",
               [&c](Request&) -> Response {
                 c.raise();
                 return empty_reply(http::status::ok);
               },
               {});
    router.add(http::verb::get, "/works",
               [](Request&) {
                 return json_reply(http::status::ok, {{"ok", true}});
               },
               {});
    const auto res = router.handle(HttpRequest{http::verb::get, "/fails", 11});
    EXPECT_EQ(res.result(), c.expected) << c.name;
    if (c.expected == http::status::service_unavailable) {
      EXPECT_EQ(res[http::field::retry_after], "1") << c.name;
      EXPECT_NE(res.body().find("busy"), std::string::npos) << c.name;
    }
    EXPECT_EQ(router.handle(HttpRequest{http::verb::get, "/works", 11}).result(), http::status::ok)
        << c.name;
  }
}

// One blocking request over a real socket; the status, or nullopt when the connection closed
// without an answer.
std::optional<http::status> request_status(unsigned short port, HttpRequest request) {
  namespace asio = boost::asio;
  asio::io_context client_io;
  boost::beast::tcp_stream stream(client_io);
  stream.connect({asio::ip::make_address("127.0.0.1"), port});
  request.prepare_payload();
  boost::beast::error_code ec;
  http::write(stream, request, ec);
  boost::beast::flat_buffer buffer;
  Response response;
  http::read(stream, buffer, response, ec);
  if (ec) return std::nullopt;
  return response.result();
}

// An upgrade handler that throws loses its own socket; the listener goes on serving.
TEST(Listener, AnUpgradeThatThrowsEndsOnlyItsSocket) {
  namespace asio = boost::asio;
  Router router;
  router.add(http::verb::get, "/health",
             [](Request&) {
               return json_reply(http::status::ok, {{"ok", true}});
             },
             {});
  router.add_upgrade("/socket", [](asio::ip::tcp::socket, HttpRequest,
                                   std::map<std::string, std::string>, std::shared_ptr<void>) {
    throw nlohmann::json::type_error::create(302, "type must be string", nullptr);
  });
  asio::io_context io;
  Listener listener(io, router, 0);
  listener.start();
  std::jthread runner([&io] { io.run(); });

  HttpRequest upgrade{http::verb::get, "/socket", 11};
  upgrade.set(http::field::connection, "Upgrade");
  upgrade.set(http::field::upgrade, "websocket");
  upgrade.set(http::field::sec_websocket_key, "dGhlIHNhbXBsZSBub25jZQ==");
  upgrade.set(http::field::sec_websocket_version, "13");
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(request_status(listener.port(), upgrade), std::nullopt);
    EXPECT_EQ(request_status(listener.port(), HttpRequest{http::verb::get, "/health", 11}),
              http::status::ok);
  }
  io.stop();
}

// Out of file descriptors, an accept fails again as soon as it is retried: the listener waits
// (here, longer than the test runs) instead of spinning through failures. The test's own
// limit on descriptors is lowered to get there, and restored.
TEST(Listener, WaitsAfterAFailedAcceptInsteadOfSpinning) {
#ifdef __SANITIZE_ADDRESS__
  // The sanitizer build checks dynamic types through a pipe of its own, which a process with
  // no descriptor left cannot open: every such check would fail, wherever it ran.
  GTEST_SKIP() << "needs a process that can run out of descriptors";
#endif
  namespace asio = boost::asio;
  Router router;
  testing::internal::CaptureStderr();
  rlimit saved{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
  std::vector<int> fillers;
  int client = -1;
  std::size_t failures_logged = 0;
  {
    asio::io_context io;
    Listener listener(io, router, 0, nullptr, {},
                      AcceptBackoff{std::chrono::hours(1), std::chrono::hours(1)});
    // The client's descriptor is made, and the listener started (its first accept sets up
    // what it needs), while descriptors remain; the connection is made once none do, and
    // waits in the backlog for an accept() that cannot take it.
    client = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(client, 0);
    listener.start();
    io.poll();

    std::size_t open_now = 0;
    for ([[maybe_unused]] const auto& entry :
         std::filesystem::directory_iterator("/proc/self/fd")) {
      ++open_now;
    }
    rlimit lowered = saved;
    lowered.rlim_cur = open_now + 8;
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &lowered), 0);
    for (int fd; (fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;) fillers.push_back(fd);
    ASSERT_EQ(errno, EMFILE);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(listener.port());
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);

    for (int i = 0; i < 200; ++i) io.poll_one();

    for (const int fd : fillers) ::close(fd);
    setrlimit(RLIMIT_NOFILE, &saved);
    const std::string log = testing::internal::GetCapturedStderr();
    for (auto at = log.find("accept failed"); at != std::string::npos;
         at = log.find("accept failed", at + 1)) {
      ++failures_logged;
    }
  }
  ::close(client);
  EXPECT_EQ(failures_logged, 1u);
}

}  // namespace
}  // namespace keldrin::services
