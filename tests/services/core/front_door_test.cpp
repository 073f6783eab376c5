// The services' front door over real sockets: who may call and how much they may send, decided
// from a request's header before its body is read; which pages and hosts may use the services;
// and the bound on connections with its time limits.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>

#include <array>
#include <atomic>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "services/core/http.hpp"
#include "services/moments/moments.hpp"
#include "support/backend.hpp"

namespace keldrin::services {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
using namespace std::chrono_literals;

constexpr auto kGenerous = 60s;

// One client connection speaking raw HTTP, so that a test can send a header alone, half a
// header, or a body shorter than it announces.
class Client {
 public:
  explicit Client(unsigned short port) : stream_(io_) {
    stream_.connect({asio::ip::make_address("127.0.0.1"), port});
  }

  // Whether every byte was written before the server closed the connection.
  bool send(const std::string& bytes) {
    beast::error_code ec;
    asio::write(stream_.socket(), asio::buffer(bytes), ec);
    return !ec;
  }

  // The next reply, or nullopt when the connection closed (or nothing came within `wait`).
  std::optional<Response> receive(std::chrono::milliseconds wait = kGenerous) {
    // A blocking read knows no time limit: the wait is for the reply's first bytes.
    pollfd ready{stream_.socket().native_handle(), POLLIN, 0};
    if (buffer_.size() == 0 && ::poll(&ready, 1, static_cast<int>(wait.count())) <= 0) {
      return std::nullopt;
    }
    Response response;
    beast::error_code ec;
    http::read(stream_, buffer_, response, ec);
    if (ec) return std::nullopt;
    return response;
  }

  // Whether the server closed the connection within `wait`, sending nothing. (A blocking read
  // knows no time limit: the wait is the socket's poll.)
  bool closed_within(std::chrono::milliseconds wait) {
    pollfd ready{stream_.socket().native_handle(), POLLIN, 0};
    if (::poll(&ready, 1, static_cast<int>(wait.count())) <= 0) return false;
    std::array<char, 256> scratch{};
    const auto read = ::recv(ready.fd, scratch.data(), scratch.size(), MSG_DONTWAIT);
    return read == 0 || (read < 0 && errno == ECONNRESET);
  }

  // Sends a byte of a body; false once the server has closed the connection.
  bool trickle() {
    return ::send(stream_.socket().native_handle(), "x", 1, MSG_NOSIGNAL | MSG_DONTWAIT) == 1;
  }

 private:
  asio::io_context io_;
  beast::tcp_stream stream_;
  beast::flat_buffer buffer_;
};

// A request's text: the request line, "Host: 127.0.0.1" unless `headers` names another, the
// headers, and `body` (which need not be as long as a Content-Length among the headers says).
std::string request_text(const std::string& line, const std::vector<std::string>& headers,
                         const std::string& body = {}) {
  std::string text = line + " HTTP/1.1\r\n";
  bool host = false;
  for (const auto& header : headers) {
    host = host || header.starts_with("Host:");
    text += header + "\r\n";
  }
  if (!host) text += "Host: 127.0.0.1\r\n";
  return text + "\r\n" + body;
}

// keldrin-services' backend, every module registered, on a real listener (served by one I/O
// thread, so that anything that holds it shows).
class FrontDoor : public ::testing::Test {
 protected:
  void SetUp() override {
    add_routes(backend_.context().backend);
    listener_.emplace(io_, backend_.context().backend, 0, bound_connections(connection_limits()),
                      std::vector<asio::io_context*>{}, AcceptBackoff{},
                      worker_pool(worker_limits()));
    listener_->start();
    runner_ = std::jthread([this] { io_.run(); });
  }
  void TearDown() override {
    io_.stop();
    runner_.join();
  }
  virtual ConnectionLimits connection_limits() const { return {}; }
  virtual WorkerLimits worker_limits() const { return {}; }
  virtual void add_routes(Router&) {}

  std::optional<Response> exchange(const std::string& text) {
    Client client(listener_->port());
    client.send(text);
    return client.receive();
  }

  testing::Backend backend_;
  asio::io_context io_;
  std::optional<Listener> listener_;
  std::jthread runner_;
};

// A procedure call that announces a 60 MiB body and sends only its start is answered from its
// header: a caller without a key, or with a token that does not verify, is refused at once,
// and so is a body past the route's limit or of another type than JSON. The body limit holds
// just under and just over, announced or chunked.
TEST_F(FrontDoor, DecidesFromTheHeaderWhoMayCallAndHowMuchTheySend) {
  const auto user = backend_.sign_up("+15550100001");
  const std::string rpc = "POST /rest/v1/rpc/get_my_invite_previews";
  const std::string story = "POST /rest/v1/rpc/update_moment_document";
  const std::string bearer = "Authorization: Bearer " + user.access_token;
  const std::string key = "apikey: " + backend_.anon_key();
  const std::string json = "Content-Type: application/json";
  const std::string huge = "Content-Length: " + std::to_string(60 << 20);
  // A JSON object of exactly `size` bytes.
  const auto padded = [](std::size_t size) {
    return R"({"p":")" + std::string(size - 8, 'x') + R"("})";
  };
  const auto length = [](std::size_t size) { return "Content-Length: " + std::to_string(size); };
  const auto chunked = [&padded](std::size_t size) {
    const auto body = padded(size);
    std::ostringstream hex;
    hex << std::hex << body.size();
    return hex.str() + "\r\n" + body + "\r\n0\r\n\r\n";
  };
  struct Case {
    const char* name;
    std::string text;
    http::status status;
    std::string code;
  };
  const Case cases[] = {
      {"no key", request_text(rpc, {json, huge}, "[{},{},"), http::status::unauthorized, ""},
      {"a forged token",
       request_text(rpc, {key, json, huge, "Authorization: Bearer x.y.z"}, "[{},"),
       http::status::unauthorized, "PGRST301"},
      {"a body past the limit", request_text(rpc, {key, bearer, json, huge}, "[{},"),
       http::status::payload_too_large, ""},
      {"a body one byte past the limit",
       request_text(rpc, {key, bearer, json, length(kJsonBodyLimit + 1)},
                    padded(kJsonBodyLimit + 1)),
       http::status::payload_too_large, ""},
      {"a body of the limit exactly",
       request_text(rpc, {key, bearer, json, length(kJsonBodyLimit)}, padded(kJsonBodyLimit)),
       http::status::ok, ""},
      {"a chunked body one byte past the limit",
       request_text(rpc, {key, bearer, json, "Transfer-Encoding: chunked"},
                    chunked(kJsonBodyLimit + 1)),
       http::status::payload_too_large, ""},
      {"a chunked body of the limit exactly",
       request_text(rpc, {key, bearer, json, "Transfer-Encoding: chunked"},
                    chunked(kJsonBodyLimit)),
       http::status::ok, ""},
      {"a text body", request_text(rpc, {key, bearer, "Content-Type: text/plain", length(2)}, "{}"),
       http::status::unsupported_media_type, "PGRST107"},
      {"a form body",
       request_text(
           rpc, {key, bearer, "Content-Type: application/x-www-form-urlencoded", length(2)}, "{}"),
       http::status::unsupported_media_type, "PGRST107"},
      {"a body of no type", request_text(rpc, {key, bearer, length(2)}, "{}"),
       http::status::unsupported_media_type, "PGRST107"},
      {"JSON with a charset",
       request_text(rpc, {key, bearer, "Content-Type: application/json; charset=utf-8", length(2)},
                    "{}"),
       http::status::ok, ""},
      {"no body and no type", request_text(rpc, {key, bearer}), http::status::ok, ""},
      // A story's save carries its author ranges: a long story's body is read whole (and then
      // found to lack its parameters), past its own bound it is refused unread.
      {"a story's save past the JSON limit",
       request_text(story, {key, bearer, json, length(8 << 20)}, padded(8 << 20)),
       http::status::bad_request, "22023"},
      {"a story's save one byte past its own limit",
       request_text(story, {key, bearer, json, length(kStorySaveBodyBytes + 1)}, "[{},"),
       http::status::payload_too_large, ""},
  };
  for (const auto& c : cases) {
    const auto reply = exchange(c.text);
    ASSERT_TRUE(reply) << c.name << ": no answer";
    EXPECT_EQ(reply->result(), c.status) << c.name << ": " << reply->body();
    if (!c.code.empty()) {
      EXPECT_EQ(nlohmann::json::parse(reply->body()).value("code", ""), c.code) << c.name;
    }
  }
}

// A client that writes the whole of a body past the limit before it reads (as fetch does, for a
// large upload, failing the request when its write fails) can write it all and then finds the
// refusal waiting.
TEST_F(FrontDoor, ARefusalWaitsForABodySentWholeBeforeTheReplyIsRead) {
  const auto user = backend_.sign_up("+15550100002");
  const std::size_t size = 51 << 20;
  Client client(listener_->port());
  const bool written = client.send(
      request_text("POST /rest/v1/rpc/get_my_invite_previews",
                   {"apikey: " + backend_.anon_key(), "Authorization: Bearer " + user.access_token,
                    "Content-Type: application/json", "Content-Length: " + std::to_string(size)},
                   std::string(size, ' ')));
  EXPECT_TRUE(written) << "the connection closed while the body was being sent";
  const auto reply = client.receive();
  ASSERT_TRUE(reply) << "no refusal to read";
  EXPECT_EQ(reply->result(), http::status::payload_too_large);
}

// Browsers get a CORS grant for the program's own page and for pages served on loopback, and
// nothing else: a request from any other page, a WebSocket upgrade among them, or naming a
// Host that is not this machine's loopback, is refused. Clients without an Origin pass.
TEST_F(FrontDoor, ServesOnlyTheProgramsPageAndLoopbackPages) {
  const std::string key = "apikey: " + backend_.anon_key();
  const std::string read = "GET /rest/v1/moments?select=id";
  struct Case {
    std::vector<std::string> headers;
    http::status status;
    std::string grant;  // Access-Control-Allow-Origin; empty: none
  };
  const Case cases[] = {
      {{key}, http::status::ok, ""},
      {{key, "Origin: keldrin://localhost"}, http::status::ok, "keldrin://localhost"},
      {{key, "Origin: http://127.0.0.1:5173"}, http::status::ok, "http://127.0.0.1:5173"},
      {{key, "Origin: http://localhost:3100"}, http::status::ok, "http://localhost:3100"},
      {{key, "Origin: http://localhost"}, http::status::ok, "http://localhost"},
      {{key, "Origin: https://evil.example"}, http::status::forbidden, ""},
      {{key, "Origin: http://127.0.0.1.evil.example"}, http::status::forbidden, ""},
      {{key, "Origin: http://localhost:65536"}, http::status::forbidden, ""},
      {{key, "Origin: https://localhost:3100"}, http::status::forbidden, ""},
      {{key, "Origin: keldrin://localhost.evil"}, http::status::forbidden, ""},
      {{key, "Origin: null"}, http::status::forbidden, ""},
      {{key, "Host: LOCALHOST:54321"}, http::status::ok, ""},
      {{key, "Host: [::1]:54321"}, http::status::ok, ""},
      {{key, "Host: evil.example:54321"}, http::status::misdirected_request, ""},
      {{key, "Host: 127.0.0.1.nip.io"}, http::status::misdirected_request, ""},
  };
  for (const auto& c : cases) {
    const auto reply = exchange(request_text(read, c.headers));
    const auto& described = c.headers.back();
    ASSERT_TRUE(reply) << described;
    EXPECT_EQ(reply->result(), c.status) << described;
    EXPECT_EQ(std::string((*reply)[http::field::access_control_allow_origin]), c.grant)
        << described;
  }

  const auto preflight = [&](const std::string& origin) {
    return exchange(request_text("OPTIONS /rest/v1/rpc/get_my_invite_previews",
                                 {"Origin: " + origin, "Access-Control-Request-Method: POST"}));
  };
  const auto granted = preflight("http://127.0.0.1:4000");
  ASSERT_TRUE(granted);
  EXPECT_EQ(granted->result(), http::status::no_content);
  EXPECT_EQ((*granted)[http::field::access_control_allow_origin], "http://127.0.0.1:4000");
  const auto refused = preflight("https://evil.example");
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->result(), http::status::forbidden);
  EXPECT_EQ((*refused)[http::field::access_control_allow_origin], "");

  const auto upgrade = [&](const std::string& origin) {
    return exchange(
        request_text("GET /realtime/v1/websocket?apikey=" + backend_.anon_key() + "&vsn=2.0.0",
                     {"Origin: " + origin, "Upgrade: websocket", "Connection: Upgrade",
                      "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==", "Sec-WebSocket-Version: 13"}));
  };
  const auto foreign = upgrade("https://evil.example");
  ASSERT_TRUE(foreign);
  EXPECT_EQ(foreign->result(), http::status::forbidden);
  const auto own = upgrade("keldrin://localhost");
  ASSERT_TRUE(own);
  EXPECT_EQ(own->result(), http::status::switching_protocols);
}

// A small router on a listener with a small bound and short time limits.
class Bounded : public ::testing::Test {
 protected:
  static constexpr std::size_t kPlaces = 4;

  void SetUp() override {
    router_.add(http::verb::get, "/health",
                [](Request&) {
                  return json_reply(http::status::ok, {{"ok", true}});
                },
                {.body_limit = 0});
    router_.add(http::verb::post, "/echo",
                [](Request& r) {
                  return json_reply(http::status::ok, {{"bytes", r.body().size()}});
                },
                {});
    // Takes the socket and keeps it, with its place, after saying it has.
    router_.add_upgrade("/socket", [this](asio::ip::tcp::socket socket, HttpRequest,
                                          std::map<std::string, std::string>,
                                          std::shared_ptr<void> place) {
      beast::error_code ec;
      asio::write(socket,
                  asio::buffer(std::string_view("HTTP/1.1 101 Switching Protocols\r\n\r\n")), ec);
      sockets_.emplace_back(std::move(socket), std::move(place));
    });
    // Bodies never count as stuck here, nor too slow.
    listener_.emplace(io_, router_, 0,
                      bound_connections({.connections = kPlaces,
                                         .upgraded = 1,
                                         .header_time = 1s,
                                         .idle_time = 2s,
                                         .body_grace = kGenerous,
                                         .body_stall = kGenerous}));
    listener_->start();
    runner_ = std::jthread([this] { io_.run(); });
  }
  void TearDown() override {
    io_.stop();
    runner_.join();
  }

  std::optional<Response> health(Client& client) {
    client.send(request_text("GET /health", {}));
    return client.receive();
  }
  unsigned short port() const { return listener_->port(); }

  Router router_;
  asio::io_context io_;
  std::optional<Listener> listener_;
  std::jthread runner_;
  // Upgraded sockets with their places; touched on the I/O thread only while it runs.
  std::vector<std::pair<asio::ip::tcp::socket, std::shared_ptr<void>>> sockets_;
};

// Connections that say nothing hold places only until someone needs one: at the bound, a new
// connection takes the place of the one that has waited longest, which is closed; below it,
// nobody is closed. When every place is held by a request under way, a new connection is
// closed at once instead of waiting.
TEST_F(Bounded, ANewConnectionTakesTheLongestWaitingPlaceOrIsClosedAtOnce) {
  std::vector<std::unique_ptr<Client>> silent;
  for (std::size_t i = 0; i + 1 < kPlaces; ++i) silent.push_back(std::make_unique<Client>(port()));
  {
    Client asking(port());  // the last free place
    const auto reply = health(asking);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->result(), http::status::ok);
  }
  silent.push_back(std::make_unique<Client>(port()));
  // Every place is held now; the health check takes the place of the first silent client.
  Client asking(port());
  const auto reply = health(asking);
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->result(), http::status::ok);
  EXPECT_TRUE(silent.front()->closed_within(kGenerous));

  // Requests under way (bodies announced and not yet sent, not yet late) are not closed for a
  // newcomer.
  std::vector<std::unique_ptr<Client>> busy;
  for (std::size_t i = 0; i < kPlaces; ++i) {
    busy.push_back(std::make_unique<Client>(port()));
    busy.back()->send(
        request_text("POST /echo", {"Content-Type: application/json", "Content-Length: 2"}));
  }
  // Each newcomer above takes the place of a waiting one until none waits.
  Client late(port());
  EXPECT_TRUE(late.closed_within(kGenerous));
  for (auto& client : busy) {
    client->send("{}");
    const auto echoed = client->receive();
    ASSERT_TRUE(echoed);
    EXPECT_EQ(echoed->result(), http::status::ok);
  }
}

// A header must arrive whole, in time and within its size; a kept-alive connection is closed
// once it idles past its limit.
TEST_F(Bounded, HeadersAreBoundedInSizeAndTimeAndIdleConnectionsClose) {
  const auto with_header_of = [](std::size_t size) {
    const std::string line = "GET /health";
    const std::string fixed = line + " HTTP/1.1\r\nX-Pad: \r\nHost: 127.0.0.1\r\n\r\n";
    return request_text(line, {"X-Pad: " + std::string(size - fixed.size(), 'p')});
  };
  {
    Client client(port());
    client.send(with_header_of(32 * 1024));
    const auto reply = client.receive();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->result(), http::status::ok);
  }
  {
    Client client(port());
    client.send(with_header_of(32 * 1024 + 1));
    const auto reply = client.receive();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->result(), http::status::request_header_fields_too_large);
  }
  {
    Client client(port());
    client.send("GET /health HTTP/1.1\r\nHost: 127.0.0.1\r\n");  // and nothing more
    EXPECT_TRUE(client.closed_within(kGenerous));
  }
  {
    Client client(port());
    ASSERT_TRUE(health(client));
    EXPECT_TRUE(client.closed_within(kGenerous));
  }
}

// WebSockets may hold only their share of the places; a socket's place is freed when it closes.
TEST_F(Bounded, UpgradesHoldOnlyTheirShareOfPlaces) {
  const auto upgrade = [&] {
    Client client(port());
    client.send(request_text("GET /socket", {"Upgrade: websocket", "Connection: Upgrade",
                                             "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==",
                                             "Sec-WebSocket-Version: 13"}));
    const auto reply = client.receive();
    return reply ? reply->result() : http::status::unknown;
  };
  EXPECT_EQ(upgrade(), http::status::switching_protocols);
  EXPECT_EQ(upgrade(), http::status::service_unavailable);
  asio::post(io_, [this] { sockets_.clear(); });
  const auto deadline = std::chrono::steady_clock::now() + kGenerous;
  auto again = upgrade();
  while (again != http::status::switching_protocols &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(50ms);
    again = upgrade();
  }
  EXPECT_EQ(again, http::status::switching_protocols);
}

// Bodies that trickle in, a byte now and then, as anyone with the public key may send them: the
// services' every place taken by them.
class Trickling : public FrontDoor {
 protected:
  static constexpr std::size_t kPlaces = 4;
  ConnectionLimits connection_limits() const override {
    // A kilobyte a second with a few seconds in hand; a body counts as stuck at once when it
    // falls behind.
    return {.connections = kPlaces,
            .upgraded = 1,
            .header_time = kGenerous,
            .idle_time = kGenerous,
            .body_rate = 1024,
            .body_grace = 3s,
            .body_stall = 0s};
  }

  // A connection that has sent a write's header and the first byte of its body.
  std::unique_ptr<Client> trickler() {
    auto client = std::make_unique<Client>(listener_->port());
    // The write is sent behind a health check on the same connection, in one go: once the
    // health check is answered, the services have the write's header and go on to its body.
    client->send(request_text("GET /auth/v1/health", {}) +
                 request_text("POST /rest/v1/moments",
                              {"apikey: " + backend_.anon_key(), "Content-Type: application/json",
                               "Content-Length: 100000"},
                              "["));
    EXPECT_TRUE(client->receive());
    return client;
  }
};

// When every place is held by a trickling body, a health check takes the place of one; and
// however steadily they trickle, each body is closed once it falls its grace behind the floor
// rate.
TEST_F(Trickling, BodiesThatTrickleGiveWayAndEndAtTheirBound) {
  std::vector<std::unique_ptr<Client>> tricklers;
  for (std::size_t i = 0; i < kPlaces; ++i) tricklers.push_back(trickler());
  {
    Client asking(listener_->port());
    asking.send(request_text("GET /auth/v1/health", {}));
    const auto reply = asking.receive();
    ASSERT_TRUE(reply) << "a health check found no place";
    EXPECT_EQ(reply->result(), http::status::ok);
  }
  // A byte from each every tenth of a second, far more often than the idle time.
  std::jthread trickling([&tricklers](std::stop_token stop) {
    while (!stop.stop_requested()) {
      for (auto& client : tricklers) client->trickle();
      std::this_thread::sleep_for(100ms);
    }
  });
  for (std::size_t i = 0; i < tricklers.size(); ++i) {
    EXPECT_TRUE(tricklers[i]->closed_within(kGenerous)) << "trickler " << i << " still open";
  }
}

// Handlers that stay in their work (a long statement, a render waiting for its place) until the
// test lets them go.
class Held {
 public:
  void hold() {
    std::unique_lock lock(mutex_);
    ++held_;
    changed_.notify_all();
    changed_.wait(lock, [this] { return open_; });
  }
  bool wait_until_held(std::size_t count) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, kGenerous, [&] { return held_ >= count; });
  }
  void let_go() {
    const std::lock_guard lock(mutex_);
    open_ = true;
    changed_.notify_all();
  }
  bool let_go_already() {
    const std::lock_guard lock(mutex_);
    return open_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::size_t held_ = 0;
  bool open_ = false;
};

class LongWork : public FrontDoor {
 protected:
  void add_routes(Router& router) override {
    // As a statement does: a database connection held for the length of the work.
    router.add(http::verb::get, "/test/statement",
               [this](Request&) {
                 const auto lease = backend_.context().db->acquire();
                 held_.hold();
                 return json_reply(http::status::ok, {{"done", true}});
               },
               {.body_limit = 0});
    router.add(http::verb::get, "/test/render",
               [this](Request&) {
                 held_.hold();
                 return json_reply(http::status::ok, {{"done", true}});
               },
               {.body_limit = 0});
  }
  void TearDown() override {
    held_.let_go();
    FrontDoor::TearDown();
  }

  Held held_;
};

// While statements and renders run, a health check, and a read of the database beside them, are
// answered: the work runs on workers, not on the thread that serves the connections.
TEST_F(LongWork, QuickRequestsAreAnsweredWhileLongWorkRuns) {
  const std::vector<std::string> long_work = {"/test/statement", "/test/statement", "/test/render",
                                              "/test/render"};
  std::vector<std::unique_ptr<Client>> working;
  for (const auto& path : long_work) {
    working.push_back(std::make_unique<Client>(listener_->port()));
    working.back()->send(request_text("GET " + path, {}));
  }
  ASSERT_TRUE(held_.wait_until_held(1));
  // Whatever happens, the work ends in time for the test to end.
  std::jthread letting_go([this](std::stop_token stop) {
    std::mutex mutex;
    std::unique_lock lock(mutex);
    std::condition_variable_any().wait_for(lock, stop, kGenerous / 3, [] { return false; });
    held_.let_go();
  });
  const auto asked = std::chrono::steady_clock::now();
  const auto health = exchange(request_text("GET /auth/v1/health", {}));
  const auto waited = std::chrono::steady_clock::now() - asked;
  const bool answered_while_held = !held_.let_go_already();
  ASSERT_TRUE(health);
  EXPECT_EQ(health->result(), http::status::ok);
  EXPECT_TRUE(answered_while_held) << "the health check waited for the long work to end";
  std::cout << "health check answered in "
            << std::chrono::duration_cast<std::chrono::milliseconds>(waited).count()
            << " ms while long work ran\n";
  EXPECT_TRUE(held_.wait_until_held(long_work.size()));
  const auto read =
      exchange(request_text("GET /rest/v1/moments?select=id", {"apikey: " + backend_.anon_key()}));
  ASSERT_TRUE(read);
  EXPECT_EQ(read->result(), http::status::ok) << read->body();
  EXPECT_FALSE(held_.let_go_already()) << "the read waited for the long work to end";

  held_.let_go();
  for (auto& client : working) {
    const auto done = client->receive();
    ASSERT_TRUE(done);
    EXPECT_EQ(done->result(), http::status::ok);
  }
}

class FewWorkers : public LongWork {
 protected:
  WorkerLimits worker_limits() const override { return {.threads = 1, .queued = 0}; }
};

// When every worker is busy and no more may wait, a request is turned away with a time to try
// again, and quick requests are still answered.
TEST_F(FewWorkers, AFullQueueAnswersBusyWithRetryAfter) {
  Client working(listener_->port());
  working.send(request_text("GET /test/render", {}));
  ASSERT_TRUE(held_.wait_until_held(1));
  const auto turned_away = exchange(request_text("GET /test/render", {}));
  ASSERT_TRUE(turned_away);
  EXPECT_EQ(turned_away->result(), http::status::service_unavailable);
  EXPECT_EQ(turned_away->at(http::field::retry_after), "1");
  const auto health = exchange(request_text("GET /auth/v1/health", {}));
  ASSERT_TRUE(health);
  EXPECT_EQ(health->result(), http::status::ok);

  held_.let_go();
  const auto done = working.receive();
  ASSERT_TRUE(done);
  EXPECT_EQ(done->result(), http::status::ok);
}

}  // namespace
}  // namespace keldrin::services
