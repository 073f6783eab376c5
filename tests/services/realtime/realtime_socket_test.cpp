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
  RealtimeServer server(test_authority(), 2, realtime::Bounds{.sockets = 2});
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

// Bounds short enough for a test, with a margin of ten heartbeats or more for a loaded
// machine: the client below heartbeats every 100 ms.
constexpr realtime::Bounds kShortBounds{.silence = std::chrono::milliseconds(2000),
                                        .unjoined = std::chrono::milliseconds(1000)};
// Long enough that nothing closes by time during a test.
constexpr realtime::Bounds kPatientBounds{.silence = std::chrono::minutes(10),
                                          .unjoined = std::chrono::minutes(10)};
// Waits for closes that the bounds above make within a few seconds.
constexpr std::chrono::seconds kCloseGuard{60};

std::string leave_frame() {
  return R"(["1","2","realtime:moment-text:m1","phx_leave",{}])";
}

// Keeps a socket busy as the client library does, heartbeating for `span`; throws if the
// server closes it meanwhile.
void heartbeat_for(FeedClient& client, std::chrono::milliseconds span) {
  const auto until = std::chrono::steady_clock::now() + span;
  while (std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    client.send(R"([null,"hb","phoenix","heartbeat",{}])");
    ASSERT_EQ(json::parse(client.receive())[1], "hb");
  }
}

TEST(RealtimeSocket, ASocketThatJoinsNothingIsClosed) {
  RealtimeServer server(test_authority(), 2, kShortBounds);
  FeedClient idle(server.port(), "anon");
  const auto reason = idle.closed_within(kCloseGuard);
  ASSERT_TRUE(reason) << "a socket that joined nothing was kept";
  EXPECT_NE(reason->find("no channel joined"), std::string::npos) << *reason;
  const auto deadline = std::chrono::steady_clock::now() + kCloseGuard;
  while (server.hub().session_count() != 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(server.hub().session_count(), 0u);
}

TEST(RealtimeSocket, ASocketThatFallsSilentIsClosed) {
  RealtimeServer server(test_authority(), 2, kShortBounds);
  FeedClient silent(server.port(), "anon");
  silent.send(join_frame("alice"));
  ASSERT_EQ(json::parse(silent.receive())[4]["status"], "ok");
  const auto reason = silent.closed_within(kCloseGuard);
  ASSERT_TRUE(reason) << "a socket that sent nothing after its join was kept";
  EXPECT_NE(reason->find("no message within"), std::string::npos) << *reason;
}

// A socket that heartbeats keeps its channel through many silence bounds; one that leaves its
// last channel is given the unjoined bound from that leave, not from its start, so a client
// that moves from one channel to the next keeps its socket.
TEST(RealtimeSocket, ASocketInUseIsKeptAndOneThatLeavesItsChannelsIsLetGo) {
  RealtimeServer server(test_authority(), 2, kShortBounds);
  FeedClient client(server.port(), "anon");
  client.send(join_frame("alice"));
  ASSERT_EQ(json::parse(client.receive())[4]["status"], "ok");
  heartbeat_for(client, 2 * kShortBounds.silence);
  client.send(leave_frame());
  ASSERT_EQ(json::parse(client.receive())[4]["status"], "ok");
  client.send(join_frame("alice"));
  ASSERT_EQ(json::parse(client.receive())[4]["status"], "ok");
  heartbeat_for(client, 2 * kShortBounds.unjoined);
  server.hub().publish(change());
  EXPECT_EQ(json::parse(client.receive())[3], "postgres_changes");

  client.send(leave_frame());
  ASSERT_EQ(json::parse(client.receive())[4]["status"], "ok");
  const auto reason = client.closed_within(kCloseGuard);
  ASSERT_TRUE(reason) << "a socket whose channels all left was kept";
  EXPECT_NE(reason->find("no channel joined"), std::string::npos) << *reason;
}

// Sockets not signed in, however many and however quiet, never keep a signed-in caller out:
// they hold at most their share of the places, and a newcomer takes the place of the oldest.
TEST(RealtimeSocket, AnonymousSocketsDoNotKeepASignedInCallerOut) {
  RealtimeServer server(test_authority(), 2, kPatientBounds);
  std::vector<std::unique_ptr<FeedClient>> anonymous;
  for (std::size_t i = 0; i < realtime::kMaxSessions; ++i) {
    anonymous.push_back(std::make_unique<FeedClient>(server.port(), "anon"));
  }
  FeedClient person(server.port(), "anon");
  person.send(join_frame("alice"));
  ASSERT_EQ(json::parse(person.receive())[4]["status"], "ok");
  server.hub().publish(change());
  EXPECT_EQ(json::parse(person.receive())[3], "postgres_changes");

  // The oldest anonymous sockets made room, told why; the newest keep theirs.
  const auto reason = anonymous.front()->closed_within(kCloseGuard);
  ASSERT_TRUE(reason);
  EXPECT_NE(reason->find("make room"), std::string::npos) << *reason;
  anonymous.back()->send(R"([null,"hb","phoenix","heartbeat",{}])");
  EXPECT_EQ(json::parse(anonymous.back()->receive())[1], "hb");
  EXPECT_LE(server.hub().session_count(), kPatientBounds.anonymous + 1);
}

// Places are taken from sockets that are not signed in: ones that joined nothing and ones that
// joined with the public key alike; signed-in sockets keep theirs, and when every socket is
// signed in a newcomer is refused.
TEST(RealtimeSocket, SignedInSocketsKeepTheirPlaces) {
  auto bounds = kPatientBounds;
  bounds.sockets = 3;
  bounds.anonymous = 2;
  RealtimeServer server(test_authority(), 2, bounds);
  FeedClient signed_in(server.port(), "anon");
  signed_in.send(join_frame("alice"));
  ASSERT_EQ(json::parse(signed_in.receive())[4]["status"], "ok");
  FeedClient anonymous_join(server.port(), "anon");
  anonymous_join.send(join_frame("anon"));
  ASSERT_EQ(json::parse(anonymous_join.receive())[4]["status"], "ok");
  FeedClient unjoined(server.port(), "anon");

  // The anonymous share is full: the newcomer takes the anonymous join's place.
  FeedClient second(server.port(), "anon");
  EXPECT_TRUE(anonymous_join.closed_within(kCloseGuard));
  second.send(join_frame("bob"));
  ASSERT_EQ(json::parse(second.receive())[4]["status"], "ok");
  // Every place is taken: the newcomer takes the place of the socket that joined nothing.
  FeedClient third(server.port(), "anon");
  EXPECT_TRUE(unjoined.closed_within(kCloseGuard));
  third.send(join_frame("alice"));
  ASSERT_EQ(json::parse(third.receive())[4]["status"], "ok");

  EXPECT_THROW(FeedClient(server.port(), "anon"), boost::system::system_error);
  for (FeedClient* kept : {&signed_in, &second, &third}) {
    kept->send(R"([null,"hb","phoenix","heartbeat",{}])");
    EXPECT_EQ(json::parse(kept->receive())[1], "hb");
  }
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
