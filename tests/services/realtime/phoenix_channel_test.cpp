/*
 * Drives a PhoenixConnection with no network: a client's frame goes in as text through receive(),
 * which returns the frames to send back, and a database change goes in through deliver(), which
 * returns the pushes it causes. A channel has to be joined before a change can reach it. Who a
 * token stands for, which sessions live, who may read a moment and what time it is come from an
 * Authority that the fixture fakes. Its answers depend on now_ and ended_, so a test can let a
 * token expire or end a session while the connection stays open.
 */
#include "services/realtime/phoenix_channel.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <set>
#include <vector>

namespace keldrin::services::realtime {
namespace {

using nlohmann::json;

constexpr std::int64_t kNow = 1'000'000;

class PhoenixTest : public ::testing::Test {
 protected:
  // The fake functions capture this, so a connection must not use them after the fixture is gone;
  // the tests keep their connections as locals.
  PhoenixTest() {
    // A token here is just a name. An Identity lists the user, the expiry in seconds and the
    // sign-in session; the anonymous key has neither user nor session.
    authority_.verify = [](std::string_view token) -> std::optional<Identity> {
      if (token == "anon") return Identity{std::nullopt, kNow + 3600, std::nullopt};
      if (token == "alice" || token == "bob") {
        return Identity{std::string(token), kNow + 3600, "session-" + std::string(token)};
      }
      // Same user and session as "alice", but good for ten seconds only, for the tests that move
      // the clock or compare expiries.
      if (token == "alice-short") return Identity{std::string("alice"), kNow + 10, "session-alice"};
      // The same user signed in a second time: only the session differs, so ending one must leave
      // the other alone.
      if (token == "alice-laptop") {
        return Identity{std::string("alice"), kNow + 3600, std::string("session-laptop")};
      }
      return std::nullopt;
    };
    authority_.session_live = [this](const std::string& session) {
      return !ended_.contains(session);
    };
    // public-m is open to everyone, m1 to alice alone. An empty user never equals "alice", so the
    // anonymous key cannot read m1.
    authority_.may_read = [](const std::optional<std::string>& user, const std::string& moment) {
      return moment == "public-m" || (user == "alice" && moment == "m1");
    };
    // Reads now_ on each call, so a test that sets now_ moves the clock for connections already
    // open.
    authority_.now = [this] { return now_; };
  }

  static json join_payload(const std::string& moment, const std::string& token,
                           const std::string& event = "*") {
    return {{"config",
             {{"broadcast", {{"ack", false}, {"self", false}}},
              {"presence", {{"key", ""}, {"enabled", false}}},
              {"postgres_changes", json::array({{{"event", event},
                                                 {"schema", "public"},
                                                 {"table", "moment_text_documents"},
                                                 {"filter", "moment_id=eq." + moment}}})},
              {"private", false}}},
            {"access_token", token}};
  }

  static json frame(const std::string& text) { return json::parse(text); }

  static DocumentChange change(const std::string& moment, const std::string& type = "UPDATE") {
    return {std::string(kDocumentTable),
            moment,
            type,
            json{{"moment_id", moment},
                 {"text", "h\u00e9llo"},
                 {"attribution_ranges", json::array()},
                 {"version", 3}},
            json::object(),
            "2026-01-01T00:00:00.000Z"};
  }

  // Sends the array form: join reference, reference, topic, event, payload. The reply has the same
  // order, so its status is at [4]["status"]. at(0) throws when nothing came back, which fails the
  // test instead of reading past the end.
  json join(PhoenixConnection& c, const std::string& topic, const json& payload) {
    auto out = c.receive(json::array({"1", "1", topic, "phx_join", payload}).dump());
    EXPECT_EQ(out.size(), 1u);
    return frame(out.at(0));
  }

  Authority authority_;
  std::int64_t now_ = kNow;
  std::set<std::string> ended_;  // sign-in sessions signed out or revoked
};

TEST_F(PhoenixTest, AnswersHeartbeats) {
  PhoenixConnection c(authority_, false, "anon");
  auto out = c.receive(R"([null,"7","phoenix","heartbeat",{}])");
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(frame(out[0]),
            json::parse(R"([null,"7","phoenix","phx_reply",{"status":"ok","response":{}}])"));
}

TEST_F(PhoenixTest, MirrorsTheBindingsInTheJoinReplyAndPushesChanges) {
  PhoenixConnection c(authority_, false, "anon");
  const json reply = join(c, "realtime:moment-text:m1", join_payload("m1", "alice"));
  EXPECT_EQ(reply[0], "1");
  EXPECT_EQ(reply[1], "1");
  EXPECT_EQ(reply[3], "phx_reply");
  EXPECT_EQ(reply[4]["status"], "ok");
  // The join sent no id for its binding; the reply adds one, and the push below names the binding
  // by it.
  const json& entry = reply[4]["response"]["postgres_changes"][0];
  EXPECT_EQ(entry["event"], "*");
  EXPECT_EQ(entry["filter"], "moment_id=eq.m1");
  ASSERT_TRUE(entry["id"].is_number_integer());

  const auto pushes = c.deliver(change("m1"));
  ASSERT_EQ(pushes.size(), 1u);
  const json push = frame(pushes[0]);
  // A push carries the join reference of its channel but a null reference, as it answers no
  // request.
  EXPECT_EQ(push[0], "1");
  EXPECT_TRUE(push[1].is_null());
  EXPECT_EQ(push[3], "postgres_changes");
  EXPECT_EQ(push[4]["ids"], json::array({entry["id"]}));
  const json& data = push[4]["data"];
  EXPECT_EQ(data["type"], "UPDATE");
  EXPECT_EQ(data["table"], "moment_text_documents");
  EXPECT_EQ(data["record"]["version"], 3);
  EXPECT_FALSE(data["columns"].empty());
  EXPECT_TRUE(data.contains("errors"));
  EXPECT_TRUE(data["old_record"].is_object());

  EXPECT_TRUE(c.deliver(change("m2")).empty());
}

TEST_F(PhoenixTest, FollowsAMomentRowOnItsOwnBindingAndTellsTheTablesApart) {
  PhoenixConnection c(authority_, false, "anon");
  json payload = join_payload("m1", "alice");
  payload["config"]["postgres_changes"] = json::array(
      {{{"event", "*"}, {"schema", "public"}, {"table", "moments"}, {"filter", "id=eq.m1"}}});
  const json reply = join(c, "realtime:moment-row:m1", payload);
  ASSERT_EQ(reply[4]["status"], "ok");
  EXPECT_EQ(reply[4]["response"]["postgres_changes"][0]["table"], "moments");

  // A story change is not a row change, and a row change goes out as one.
  EXPECT_TRUE(c.deliver(change("m1")).empty());
  DocumentChange row{std::string(kMomentTable),
                     "m1",
                     "UPDATE",
                     json{{"id", "m1"}, {"title", "CABIN"}, {"media", json::array()}},
                     json::object(),
                     "2026-01-01T00:00:00.000Z"};
  const auto pushes = c.deliver(row);
  ASSERT_EQ(pushes.size(), 1u);
  const json push = frame(pushes[0]);
  const json& data = push[4]["data"];
  EXPECT_EQ(data["table"], "moments");
  EXPECT_EQ(data["record"]["title"], "CABIN");
  // Only moment_id changes while the record still says m1, so the binding has to be matched
  // against the field and not the record.
  row.moment_id = "m2";
  EXPECT_TRUE(c.deliver(row).empty());
}

TEST_F(PhoenixTest, RefusesRowBindingsOfAnotherFilterOrAnotherMoment) {
  // The bad binding comes second, after a good one for m1, so one bad binding must fail the whole
  // join. In turn: moments has to be filtered by id, not by moment_id; title is not accepted
  // either; m2 is well formed but differs from the m1 of the first binding; profiles is not a
  // table that can be followed.
  for (const auto& [table, filter] :
       std::vector<std::pair<std::string, std::string>>{{"moments", "moment_id=eq.m1"},
                                                        {"moments", "title=eq.m1"},
                                                        {"moments", "id=eq.m2"},
                                                        {"profiles", "id=eq.m1"}}) {
    PhoenixConnection c(authority_, false, "anon");
    json payload = join_payload("m1", "alice");
    payload["config"]["postgres_changes"].push_back(
        {{"event", "*"}, {"schema", "public"}, {"table", table}, {"filter", filter}});
    EXPECT_EQ(join(c, "realtime:t", payload)[4]["status"], "error") << table << " " << filter;
  }
}

TEST_F(PhoenixTest, DeliversOnlyToThoseWhoMayRead) {
  struct Case {
    std::string token;
    std::string moment;
    std::string event;
    std::string type;
    bool delivered;
  };
  // The first four cases vary who reads which moment; the last two keep alice on m1 and vary the
  // event asked for, where INSERT must not match an UPDATE.
  for (const Case& k :
       {Case{"alice", "m1", "*", "UPDATE", true}, Case{"bob", "m1", "*", "UPDATE", false},
        Case{"anon", "m1", "*", "UPDATE", false}, Case{"anon", "public-m", "*", "INSERT", true},
        Case{"alice", "m1", "INSERT", "UPDATE", false},
        Case{"alice", "m1", "UPDATE", "UPDATE", true}}) {
    PhoenixConnection c(authority_, false, "anon");
    // The join succeeds even for bob and the anonymous key on m1: reading rights are judged at
    // delivery, so a reader without them has an open channel that gets no pushes.
    ASSERT_EQ(join(c, "realtime:t", join_payload(k.moment, k.token, k.event))[4]["status"], "ok");
    EXPECT_EQ(c.deliver(change(k.moment, k.type)).size(), k.delivered ? 1u : 0u)
        << k.token << " " << k.moment << " " << k.event << " " << k.type;
  }
}

TEST_F(PhoenixTest, ChecksTokensAtJoinUpdateAndDelivery) {
  PhoenixConnection c(authority_, false, "anon");
  EXPECT_EQ(join(c, "realtime:a", join_payload("m1", "forged"))[4]["status"], "error");
  EXPECT_EQ(c.channel_count(), 0u);

  // A token that expires stops the pushes until a fresh one arrives.
  ASSERT_EQ(join(c, "realtime:a", join_payload("m1", "alice-short"))[4]["status"], "ok");
  now_ = kNow + 11;
  EXPECT_TRUE(c.deliver(change("m1")).empty());
  auto out = c.receive(R"(["1","2","realtime:a","access_token",{"access_token":"alice"}])");
  // One frame, the reply: the change missed while the token was expired is not sent later.
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(frame(out[0])[4]["status"], "ok");
  EXPECT_EQ(c.deliver(change("m1")).size(), 1u);

  // Signing out hands over the anonymous key: the private moment goes quiet.
  c.receive(R"(["1","3","realtime:a","access_token",{"access_token":"anon"}])");
  EXPECT_TRUE(c.deliver(change("m1")).empty());

  // A forged token closes the channel.
  out = c.receive(R"(["1","4","realtime:a","access_token",{"access_token":"forged"}])");
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(frame(out[0])[4]["status"], "error");
  EXPECT_EQ(frame(out[1])[3], "phx_close");
  EXPECT_EQ(c.channel_count(), 0u);
}

// A socket counts as signed in while one of its channels speaks for a user, until that
// user's token runs out: joins with the public key, or no channel, do not count.
TEST_F(PhoenixTest, KnowsUntilWhenASocketIsSignedIn) {
  PhoenixConnection c(authority_, false, "anon");
  EXPECT_EQ(c.signed_in_until(), 0);
  join(c, "realtime:a", join_payload("m1", "anon"));
  EXPECT_EQ(c.signed_in_until(), 0);
  c.receive(R"(["1","2","realtime:a","access_token",{"access_token":"alice-short"}])");
  EXPECT_EQ(c.signed_in_until(), kNow + 10);
  // bob may not read m1, yet his channel counts. With two users the later expiry wins, kNow + 3600
  // over kNow + 10; once realtime:b is left, the answer falls back to that of realtime:a.
  join(c, "realtime:b", join_payload("m1", "bob"));
  EXPECT_EQ(c.signed_in_until(), kNow + 3600);
  c.receive(R"(["1","3","realtime:b","phx_leave",{}])");
  EXPECT_EQ(c.signed_in_until(), kNow + 10);
  c.receive(R"(["1","4","realtime:a","phx_leave",{}])");
  EXPECT_EQ(c.signed_in_until(), 0);
}

TEST_F(PhoenixTest, ASessionThatEndsHearsNothingMoreOnItsChannels) {
  // Two sign-ins of one user on one socket; the first signs out (or has its refresh token
  // reused and revoked) while its access token is still good.
  PhoenixConnection c(authority_, false, "anon");
  ASSERT_EQ(join(c, "realtime:a", join_payload("m1", "alice"))[4]["status"], "ok");
  ASSERT_EQ(join(c, "realtime:b", join_payload("m1", "alice-laptop"))[4]["status"], "ok");
  EXPECT_EQ(c.deliver(change("m1")).size(), 2u);
  // Ends only the session behind realtime:a. Its token still verifies and has not expired, so the
  // session check alone has to stop the push.
  ended_.insert("session-alice");
  const auto pushes = c.deliver(change("m1"));
  ASSERT_EQ(pushes.size(), 1u);
  EXPECT_EQ(frame(pushes[0])[2], "realtime:b");
  // Without a way to ask whether a session lives, a user's channel hears nothing.
  authority_.session_live = nullptr;
  // realtime:b was delivering a moment ago and its session has not ended, so only the missing
  // function silences it. The test counts on the connection reading authority_ itself and not a
  // copy.
  EXPECT_TRUE(c.deliver(change("m1")).empty());
}

TEST_F(PhoenixTest, AnswersBadFramesAndKeepsWorking) {
  PhoenixConnection c(authority_, false, "anon");
  // These fail at different depths: no JSON, an object where this connection expects an array, too
  // few fields, a field of the wrong type, an event on a topic never joined, a binding without a
  // filter, and a text binding filtered by id. Each must get exactly one error reply with a
  // reason.
  for (
      const std::string& bad : std::vector<std::string>{
          "not json", "{}", "[1,2,3]", R"(["1","1",5,"phx_join",{}])", R"(["1","1","t","e",null])",
          R"(["1",7,"t","phx_join",{}])", "", R"(["1","1","realtime:x","broadcast",{}])",
          R"(["1","1","realtime:x","phx_join",{"config":{"postgres_changes":[{"event":"*","schema":"public","table":"moments"}]}}])",
          R"(["1","1","realtime:x","phx_join",{"config":{"postgres_changes":[{"event":"*","schema":"public","table":"moment_text_documents","filter":"id=eq.1"}]}}])",
          // nested past any use: refused before it is copied into a frame
          std::string(R"(["1","1","realtime:x","phx_join",{"config":)") + std::string(20000, '[') +
              std::string(20000, ']') + "}]"}) {
    const auto out = c.receive(bad);
    ASSERT_EQ(out.size(), 1u) << bad;
    const json reply = frame(out[0]);
    EXPECT_EQ(reply[3], "phx_reply") << bad;
    EXPECT_EQ(reply[4]["status"], "error") << bad;
    EXPECT_TRUE(reply[4]["response"]["reason"].is_string()) << bad;
  }
  EXPECT_EQ(frame(c.refuse_binary())[4]["status"], "error");
  EXPECT_EQ(join(c, "realtime:a", join_payload("m1", "alice"))[4]["status"], "ok");
  EXPECT_EQ(c.deliver(change("m1")).size(), 1u);
}

// A socket holds a bounded number of channels, each keeping only what it delivers by: the
// join reply echoes the fields the client library matches, not whatever else a join carried.
TEST_F(PhoenixTest, HoldsABoundedNumberOfChannelsAndOnlyWhatTheyNeed) {
  PhoenixConnection c(authority_, false, "anon");
  const auto topic = [](std::size_t i) { return "realtime:moment-text:" + std::to_string(i); };
  for (std::size_t i = 0; i < kMaxChannels; ++i) {
    ASSERT_EQ(join(c, topic(i), join_payload("m1", "alice"))[4]["status"], "ok") << i;
  }
  struct Case {
    const char* name;
    std::string topic;
    json payload;
    const char* status;
  };
  json padded = join_payload("m1", "alice");
  padded["config"]["postgres_changes"][0]["padding"] = std::string(900 * 1024, 'x');
  json many = join_payload("m1", "alice");
  // One binding is there already, so this makes kMaxBindings + 1, one too many.
  for (std::size_t i = 0; i < kMaxBindings; ++i) {
    many["config"]["postgres_changes"].push_back(many["config"]["postgres_changes"][0]);
  }
  // These run with every place taken. Only a new topic needs a place; a topic already held is not
  // counted twice, so joining it again is allowed.
  const Case cases[] = {
      {"one channel more", topic(kMaxChannels), join_payload("m1", "alice"), "error"},
      {"joining a held topic again", topic(0), join_payload("m1", "alice"), "ok"},
      {"a join with a padded binding", topic(1), padded, "ok"},
      {"a join with too many bindings", topic(2), many, "error"},
  };
  for (const auto& k : cases) {
    const auto out = c.receive(json::array({"1", "1", k.topic, "phx_join", k.payload}).dump());
    ASSERT_EQ(out.size(), 1u) << k.name;
    EXPECT_LT(out[0].size(), 1024u) << k.name;
    const json reply = frame(out[0]);
    EXPECT_EQ(reply[4]["status"], k.status) << k.name << ": " << reply.dump();
    if (std::string(k.status) == "ok") {
      EXPECT_FALSE(reply[4]["response"]["postgres_changes"][0].contains("padding")) << k.name;
    }
  }
  // The extra topic added no channel, and the refused rejoin of topic(2) did not lose the one it
  // held.
  EXPECT_EQ(c.channel_count(), kMaxChannels);
  // A channel left makes room for another.
  c.receive(json::array({"1", "2", topic(3), "phx_leave", json::object()}).dump());
  EXPECT_EQ(join(c, topic(kMaxChannels), join_payload("m1", "alice"))[4]["status"], "ok");
}

// What a channel keeps for the life of its socket is short: its topic, its join reference and
// the moment id of its filter. Sixty-four joins with topics of a megabyte each kept ~70 MB.
TEST_F(PhoenixTest, KeepsTopicsReferencesAndFiltersShort) {
  PhoenixConnection c(authority_, false, "anon");
  // bytes counts the whole topic. The prefix takes 21, so 256 leaves 235 filler characters; a size
  // under 21 would wrap around, as the subtraction is unsigned. The fill letter differs per case,
  // so each topic is new.
  const auto topic = [](std::size_t bytes, char fill) {
    const std::string prefix = "realtime:moment-text:";
    return prefix + std::string(bytes - prefix.size(), fill);
  };
  // Each limit is tried at its exact size and one byte over. The moment of 256 letters is one
  // alice may not read, and its join is still ok, because a join does not judge reading rights.
  const struct {
    const char* name;
    std::string topic;
    std::string join_ref;
    std::string moment;
    const char* status;
  } cases[] = {
      {"a topic of 256 bytes", topic(kMaxTopicBytes, 'a'), "1", "m1", "ok"},
      {"a topic of 257 bytes", topic(kMaxTopicBytes + 1, 'b'), "1", "m1", "error"},
      {"a topic of a megabyte", topic(1 << 20, 'c'), "1", "m1", "error"},
      {"a join_ref of 64 bytes", "realtime:moment-text:d", std::string(kMaxRefBytes, '7'), "m1",
       "ok"},
      {"a join_ref of 65 bytes", "realtime:moment-text:e", std::string(kMaxRefBytes + 1, '7'), "m1",
       "error"},
      {"a filter's moment of 256 bytes", "realtime:moment-text:f", "1",
       std::string(kMaxTopicBytes, 'm'), "ok"},
      {"a filter's moment of 257 bytes", "realtime:moment-text:g", "1",
       std::string(kMaxTopicBytes + 1, 'm'), "error"},
  };
  std::size_t joined = 0;
  for (const auto& k : cases) {
    const auto out = c.receive(
        json::array({k.join_ref, "1", k.topic, "phx_join", join_payload(k.moment, "alice")})
            .dump());
    ASSERT_EQ(out.size(), 1u) << k.name;
    EXPECT_EQ(frame(out[0])[4]["status"], k.status) << k.name;
    if (std::string(k.status) == "ok") ++joined;
    EXPECT_EQ(c.channel_count(), joined) << k.name;
  }
}

TEST_F(PhoenixTest, LeavesAndSpeaksTheObjectFramesToo) {
  // The second argument picks frames that are objects, with fields found by name, in place of
  // arrays.
  PhoenixConnection c(authority_, true, "alice");
  json payload = join_payload("m1", "alice");
  payload.erase("access_token");  // falls back to the socket's key
  auto out = c.receive(json{
      {"topic", "realtime:a"},
      {"event", "phx_join"},
      {"payload", payload},
      {"ref", "1"},
      {"join_ref", "1"}}.dump());
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(frame(out[0])["payload"]["status"], "ok");
  // m1 is readable by alice alone, so this push shows that the channel took the socket's key as
  // its token.
  EXPECT_EQ(frame(c.deliver(change("m1")).at(0))["event"], "postgres_changes");
  out = c.receive(
      R"({"topic":"realtime:a","event":"phx_leave","payload":{},"ref":"2","join_ref":"1"})");
  EXPECT_EQ(frame(out.at(0))["payload"]["status"], "ok");
  EXPECT_TRUE(c.deliver(change("m1")).empty());
}

}  // namespace
}  // namespace keldrin::services::realtime
