// Admission and routing of page calls, and the wire form of the bridge.
#include <gtest/gtest.h>

#include "keldrin/shell/ipc_message.hpp"
#include "keldrin/shell/router.hpp"

namespace {

using namespace keldrin::shell;

struct Seen {
  int answers = 0;
  Answer answer;
  int handled = 0;
};

PageCall make_call(Seen& seen, std::string window, std::string url, std::string command) {
  return PageCall{std::move(window), std::move(url), std::move(command), Json::object(),
                  Responder([&seen](Answer a) {
                    ++seen.answers;
                    seen.answer = std::move(a);
                  })};
}

CommandRouter router_with(Seen& seen) {
  CommandRouter router;
  router.set_command_handler([&seen](PageCall& call) {
    if (call.command != "known") return false;
    ++seen.handled;
    call.responder.resolve("done");
    return true;
  });
  router.add_plugin_command("plugin:event|listen", [&seen](PageCall& call) {
    ++seen.handled;
    call.responder.resolve(1);
  });
  router.set_plugin_admission(
      [](const PageCall& call) { return call.command == "plugin:event|listen"; });
  return router;
}

TEST(Origin, ComparedExactly) {
  struct Case {
    const char* url;
    bool app;
  };
  const Case cases[] = {
      {"keldrin://localhost/", true},
      {"keldrin://localhost/index.html?x=1#y", true},
      {"keldrin://localhost", true},
      {"keldrin://localhost:80/", false},
      {"keldrin://localhost.evil.example/", false},
      {"keldrin://localhostx/", false},
      {"keldrin://evil@localhost.example/", false},
      {"http://localhost/", false},
      {"https://localhost/", false},
      {"keldrinx://localhost/", false},
      {"about:blank", false},
      {"data:text/html,<p>", false},
      {"", false},
      {"not a url", false},
  };
  for (const auto& c : cases) EXPECT_EQ(origin_of(c.url) == kAppOrigin, c.app) << c.url;
}

TEST(Router, AdmitsOnlyTheAppPageInTheMainWindow) {
  struct Case {
    const char* window;
    const char* url;
    const char* command;
    bool ok;
    const char* text;
  };
  const Case cases[] = {
      {"main", "keldrin://localhost/", "known", true, ""},
      {"main", "keldrin://localhost/", "unknown", false, "Command unknown not found"},
      {"main", "https://evil.example/", "known", false, "Command known not allowed by ACL"},
      {"main", "keldrin://localhost:1/", "known", false, "Command known not allowed by ACL"},
      {"other", "keldrin://localhost/", "known", false, "Command known not allowed by ACL"},
      {"main", "keldrin://localhost/", "plugin:event|listen", true, ""},
      {"main", "keldrin://localhost/", "plugin:event|emit", false,
       "Command plugin:event|emit not allowed by ACL"},
      {"main", "https://evil.example/", "plugin:event|listen", false,
       "Command plugin:event|listen not allowed by ACL"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.window) + " " + c.url + " " + c.command);
    Seen seen;
    const auto router = router_with(seen);
    router.route(make_call(seen, c.window, c.url, c.command));
    EXPECT_EQ(seen.answers, 1);
    EXPECT_EQ(seen.answer.ok, c.ok);
    EXPECT_EQ(seen.handled, c.ok ? 1 : 0);
    if (!c.ok) {
      EXPECT_EQ(seen.answer.error, c.text);
    }
  }
}

TEST(Router, AdmittedPluginCommandWithoutHandlerIsNotFound) {
  Seen seen;
  CommandRouter router;
  router.set_plugin_admission([](const PageCall&) { return true; });
  router.route(make_call(seen, "main", "keldrin://localhost/", "plugin:nope|x"));
  EXPECT_EQ(seen.answer.error, "Command plugin:nope|x not found");
}

TEST(Router, PluginCommandsAreRefusedUntilAGrantCheckIsSet) {
  Seen seen;
  CommandRouter router;
  router.add_plugin_command("plugin:event|listen", [](PageCall& c) { c.responder.resolve(1); });
  router.route(make_call(seen, "main", "keldrin://localhost/", "plugin:event|listen"));
  EXPECT_EQ(seen.answer.error, "Command plugin:event|listen not allowed by ACL");
}

TEST(Responder, AnswersExactlyOnce) {
  Seen seen;
  {
    auto call = make_call(seen, "main", "keldrin://localhost/", "x");
    call.responder.resolve(1);
    call.responder.reject("late");
    call.responder.resolve(2);
  }
  EXPECT_EQ(seen.answers, 1);
  EXPECT_EQ(seen.answer.value, 1);

  // A command that forgets to answer, or drops a call it kept, still settles the page's
  // promise.
  Seen dropped;
  { auto call = make_call(dropped, "main", "keldrin://localhost/", "x"); }
  EXPECT_EQ(dropped.answers, 1);
  EXPECT_FALSE(dropped.answer.ok);

  Seen moved;
  {
    auto call = make_call(moved, "main", "keldrin://localhost/", "x");
    Responder kept = std::move(call.responder);
    EXPECT_TRUE(call.responder.answered());
    kept.resolve("later");
  }
  EXPECT_EQ(moved.answers, 1);
  EXPECT_EQ(moved.answer.value, "later");
}

TEST(Wire, ParsesRequests) {
  auto plain = parse_request(R"({"cmd":"secure_get","args":{"key":"k"}})");
  ASSERT_TRUE(plain.ok());
  EXPECT_EQ(plain.value().command, "secure_get");
  EXPECT_EQ(std::get<Json>(plain.value().payload), (Json{{"key", "k"}}));

  auto no_args = parse_request(R"({"cmd":"x"})");
  ASSERT_TRUE(no_args.ok());
  EXPECT_EQ(std::get<Json>(no_args.value().payload), Json::object());

  auto bytes = parse_request(R"({"cmd":"x","bytes":[0,255,7]})");
  ASSERT_TRUE(bytes.ok());
  EXPECT_EQ(std::get<Bytes>(bytes.value().payload), (Bytes{0, 255, 7}));

  for (const char* bad :
       {"", "[]", "{", R"({"args":{}})", R"({"cmd":5})", R"({"cmd":"x","bytes":[256]})",
        R"({"cmd":"x","bytes":[-1]})", R"({"cmd":"x","bytes":"ab"})", R"({"cmd":"\ud800"})"}) {
    EXPECT_FALSE(parse_request(bad).ok()) << bad;
  }
}

TEST(Wire, EncodesAnswers) {
  EXPECT_EQ(encode_answer(Answer::resolved(nullptr)), R"({"ok":null})");
  EXPECT_EQ(encode_answer(Answer::resolved("é\u2028")), "{\"ok\":\"é\u2028\"}");
  EXPECT_EQ(encode_answer(Answer::rejected("Command x not found")),
            R"({"err":"Command x not found"})");
  // Invalid bytes in a text are replaced rather than failing the whole answer.
  EXPECT_EQ(encode_answer(Answer::rejected("bad \xff")), "{\"err\":\"bad \xEF\xBF\xBD\"}");
}

}  // namespace
