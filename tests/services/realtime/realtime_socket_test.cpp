#include <gtest/gtest.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <thread>

#include "services/core/clock.hpp"
#include "services/core/http.hpp"
#include "services/core/signing.hpp"
#include "support/backend.hpp"
#include "support/realtime_server.hpp"

namespace keldrin::services {
namespace {

using nlohmann::json;
using testing::FeedClient;
using testing::join_frame;
using testing::RealtimeServer;

realtime::Authority test_authority() {
  realtime::Authority authority;
  authority.verify = [](std::string_view token) -> std::optional<realtime::Identity> {
    if (token == "anon") {
      return realtime::Identity{std::nullopt, epoch_seconds() + 3600, std::nullopt};
    }
    if (token == "alice" || token == "bob") {
      return realtime::Identity{std::string(token), epoch_seconds() + 3600, std::nullopt};
    }
    return std::nullopt;
  };
  authority.may_read = [](const std::optional<std::string>& user, const std::string& moment) {
    return user == "alice" && moment == "m1";
  };
  authority.now = [] { return epoch_seconds(); };
  return authority;
}

realtime::DocumentChange change() {
  return {std::string(realtime::kDocumentTable),
          "m1",
          "UPDATE",
          json{{"moment_id", "m1"}, {"text", "hi"}, {"version", 2}},
          json::object(),
          "2026-01-01T00:00:00.000Z"};
}

TEST(RealtimeSocket, PushesChangesOnlyToReadersOverRealSockets) {
  RealtimeServer server(test_authority());
  FeedClient alice(server.port(), "anon");
  FeedClient bob(server.port(), "anon");
  alice.send(join_frame("alice"));
  bob.send(join_frame("bob"));
  ASSERT_EQ(json::parse(alice.receive())[4]["status"], "ok");
  ASSERT_EQ(json::parse(bob.receive())[4]["status"], "ok");

  server.hub().publish(change());
  const json push = json::parse(alice.receive());
  EXPECT_EQ(push[3], "postgres_changes");
  EXPECT_EQ(push[4]["data"]["record"]["text"], "hi");

  // The change was queued before the heartbeat, so bob's next frame would be the change if he
  // had been sent one.
  bob.send(R"([null,"9","phoenix","heartbeat",{}])");
  const json next = json::parse(bob.receive());
  EXPECT_EQ(next[1], "9");
  EXPECT_EQ(next[3], "phx_reply");
}

TEST(RealtimeSocket, SurvivesBrokenFramesAndRefusesBadKeys) {
  RealtimeServer server(test_authority());
  {
    FeedClient client(server.port(), "anon");
    client.send("{not json");
    EXPECT_EQ(json::parse(client.receive())[4]["status"], "error");
    client.stream().binary(true);
    client.stream().write(boost::asio::buffer(std::string("\x01\x02", 2)));
    EXPECT_EQ(json::parse(client.receive())[4]["status"], "error");
    client.send(R"([null,"2","phoenix","heartbeat",{}])");
    EXPECT_EQ(json::parse(client.receive())[4]["status"], "ok");
  }
  {
    // Bytes that are no WebSocket frame at all end that socket only.
    FeedClient broken(server.port(), "anon");
    boost::asio::write(boost::beast::get_lowest_layer(broken.stream()).socket(),
                       boost::asio::buffer(std::string(32, '\xff')));
    boost::beast::flat_buffer buffer;
    boost::beast::error_code ec;
    broken.stream().read(buffer, ec);
    EXPECT_TRUE(ec);
  }
  EXPECT_THROW(FeedClient(server.port(), "forged"), boost::system::system_error);

  FeedClient after(server.port(), "anon");
  after.send(join_frame("alice"));
  EXPECT_EQ(json::parse(after.receive())[4]["status"], "ok");
  server.hub().publish(change());
  EXPECT_EQ(json::parse(after.receive())[3], "postgres_changes");
}

// A frame whose handling throws (here, a token check that fails unexpectedly) is answered
// with an error; the socket, its channels and the server carry on.
TEST(RealtimeSocket, AFrameThatFailsUnexpectedlyIsAnsweredAndTheSocketCarriesOn) {
  auto authority = test_authority();
  authority.verify = [plain = authority.verify](std::string_view token) {
    if (token == "boom") throw std::runtime_error("the session store went away");
    return plain(token);
  };
  RealtimeServer server(std::move(authority));
  FeedClient client(server.port(), "anon");
  client.send(join_frame("alice"));
  ASSERT_EQ(json::parse(client.receive())[4]["status"], "ok");
  client.send(join_frame("boom"));
  const json failed = json::parse(client.receive());
  EXPECT_EQ(failed[4]["status"], "error");
  EXPECT_EQ(failed[4]["response"]["reason"], "internal error");
  client.send(R"([null,"3","phoenix","heartbeat",{}])");
  EXPECT_EQ(json::parse(client.receive())[4]["status"], "ok");
  server.hub().publish(change());
  EXPECT_EQ(json::parse(client.receive())[3], "postgres_changes");
}

// Each open socket keeps its channels and buffers: sockets past the cap are refused (503)
// before they keep anything, and a socket that closes makes room. A message past the largest
// a client sends closes its socket.
TEST(RealtimeSocket, BoundsOpenSocketsAndTheMessagesTheySend) {
  RealtimeServer server(test_authority(), 2, 2);
  std::vector<std::unique_ptr<FeedClient>> open;
  for (int i = 0; i < 2; ++i) {
    open.push_back(std::make_unique<FeedClient>(server.port(), "anon"));
    open.back()->send(join_frame("alice"));
    ASSERT_EQ(json::parse(open.back()->receive())[4]["status"], "ok");
  }
  try {
    FeedClient refused(server.port(), "anon");
    ADD_FAILURE() << "a socket past the cap was accepted";
  } catch (const boost::system::system_error&) {
  }
  open.back()->send(std::string(realtime::kMaxMessageBytes + 1, ' '));
  boost::beast::flat_buffer buffer;
  boost::beast::error_code ec;
  open.back()->stream().read(buffer, ec);
  EXPECT_TRUE(ec);
  open.pop_back();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (server.hub().session_count() >= 2 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  FeedClient again(server.port(), "anon");
  const auto join = join_frame("alice");
  again.send(std::string(realtime::kMaxMessageBytes - join.size(), ' ') + join);
  EXPECT_EQ(json::parse(again.receive())[4]["status"], "ok");
}

// A client that never reads: its socket is closed once the bytes waiting for it pass the
// bound, well before the frames do, and the hub forgets it.
TEST(RealtimeSocket, ASocketThatNeverReadsIsClosedOnceItsQueueIsFull) {
  RealtimeServer server(test_authority());
  FeedClient stalled(server.port(), "anon");
  stalled.send(join_frame("alice"));
  ASSERT_EQ(json::parse(stalled.receive())[4]["status"], "ok");
  ASSERT_EQ(server.hub().session_count(), 1u);
  auto big = change();
  big.record["text"] = std::string(1024 * 1024, 'x');
  // 256 frames of a MiB: far fewer frames than the frame bound, four times the byte bound (a
  // few of the largest changes, a long story's) even after what the socket buffers take.
  for (int i = 0; i < 256; ++i) server.hub().publish(big);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (server.hub().session_count() != 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_EQ(server.hub().session_count(), 0u);

  FeedClient next(server.port(), "anon");
  next.send(join_frame("alice"));
  EXPECT_EQ(json::parse(next.receive())[4]["status"], "ok");
}

// The whole backend on a real listener: a join whose access token is type-confused in its
// header or claims (any signature) is refused as an invalid token, and the socket, and the
// process, go on serving.
TEST(RealtimeSocket, ATypeConfusedTokenIsRefusedNotThrownOn) {
  testing::Backend backend;
  boost::asio::io_context io;
  Listener listener(io, backend.context().backend, 0);
  listener.start();
  std::jthread runner([&io] { io.run(); });
  const auto hand_made = [](const std::string& header, const json& claims) {
    const auto input = base64url_encode(header) + "." + base64url_encode(claims.dump());
    return input + "." + base64url_encode(hmac_sha256(testing::kTestSecret, input));
  };
  const json claims = {{"iss", "keldrin-services"}, {"role", "anon"}, {"exp", 4'000'000'000}};
  json role_five = claims;
  role_five["role"] = 5;
  FeedClient client(listener.port(), backend.anon_key());
  for (const auto& token :
       {hand_made(R"({"alg":1})", claims), hand_made(R"({"alg":null})", claims),
        hand_made(R"({"alg":["HS256"]})", claims), hand_made(R"({"alg":{}})", claims),
        hand_made(R"({"alg":"HS256"})", role_five)}) {
    client.send(join_frame(token));
    const json reply = json::parse(client.receive());
    EXPECT_EQ(reply[4]["status"], "error") << token;
    EXPECT_EQ(reply[4]["response"]["reason"], "Invalid token") << token;
  }
  client.send(join_frame(backend.anon_key()));
  EXPECT_EQ(json::parse(client.receive())[4]["status"], "ok");
  // The same token as the socket's own key is refused at the upgrade.
  EXPECT_THROW(FeedClient(listener.port(), hand_made(R"({"alg":1})", claims)),
               boost::system::system_error);
  io.stop();
}

}  // namespace
}  // namespace keldrin::services
