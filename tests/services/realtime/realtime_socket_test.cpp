#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "services/core/clock.hpp"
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
  return {"m1", "UPDATE", json{{"moment_id", "m1"}, {"text", "hi"}, {"version", 2}}, json::object(),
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

}  // namespace
}  // namespace keldrin::services
