// Admission and routing of page calls, and the wire form of the bridge.
#include <gtest/gtest.h>

#include <memory>
#include <new>
#include <stdexcept>

#include "keldrin/shell/ipc_message.hpp"
#include "keldrin/shell/router.hpp"

namespace {

using namespace keldrin::shell;

// Drives a command router and the message codec without a web view. Each call carries a responder
// that writes into a Seen record, so a test routes a call and then reads how often it was
// answered, with what, and how often a handler took it. The router tests cover origin, window,
// plugin admission and throwing handlers; the wire tests cover parsing limits and answer encoding.
// A Seen must outlive the calls and routers that hold a reference to it.
struct Seen {
  int answers = 0;
  Answer answer;
  int handled = 0;
};

// The payload is an empty JSON object, which the throws_json case below relies on. Destroying an
// unanswered call also writes to seen, so seen has to be declared before the call.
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
    // Returning false tells the router that the command is unknown, and the router then rejects
    // the call itself. The count is raised after this test, so an unknown command leaves handled
    // at 0.
    if (call.command != "known") return false;
    ++seen.handled;
    call.responder.resolve("done");
    return true;
  });
  router.add_plugin_command("plugin:event|listen", [&seen](PageCall& call) {
    ++seen.handled;
    call.responder.resolve(1);
  });
  // Admits one plugin command by name, so plugin:event|emit is refused by admission and gets the
  // ACL text rather than "not found".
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
  // An unknown command from the app page is "not found", but a known one from a foreign page, port
  // or window is "not allowed": the error text shows which check stopped the call.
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
    // A refused call must be answered as well, exactly once, or the page's promise would stay
    // open.
    EXPECT_EQ(seen.answers, 1);
    EXPECT_EQ(seen.answer.ok, c.ok);
    // Zero on refusal shows that the command's effect did not happen, which the error text alone
    // would not prove.
    EXPECT_EQ(seen.handled, c.ok ? 1 : 0);
    if (!c.ok) {
      EXPECT_EQ(seen.answer.error, c.text);
    }
  }
}

TEST(Router, AdmittedPluginCommandWithoutHandlerIsNotFound) {
  Seen seen;
  CommandRouter router;
  // Admission passes here, so the missing handler is what gets reported; with no admission set,
  // the same call would end in the ACL error.
  router.set_plugin_admission([](const PageCall&) { return true; });
  router.route(make_call(seen, "main", "keldrin://localhost/", "plugin:nope|x"));
  EXPECT_EQ(seen.answer.error, "Command plugin:nope|x not found");
}

TEST(Router, PluginCommandsAreRefusedUntilAGrantCheckIsSet) {
  Seen seen;
  CommandRouter router;
  // The handler is registered and would resolve the call, so the rejection can come only from the
  // absent admission check.
  router.add_plugin_command("plugin:event|listen", [](PageCall& c) { c.responder.resolve(1); });
  router.route(make_call(seen, "main", "keldrin://localhost/", "plugin:event|listen"));
  EXPECT_EQ(seen.answer.error, "Command plugin:event|listen not allowed by ACL");
}

TEST(Router, ACommandThatThrowsFailsOnlyItsOwnCall) {
  struct Thrown {};
  Seen seen;
  CommandRouter router;
  // One router serves all the cases, so the closing "ok" case also proves that the earlier
  // exceptions left it usable.
  router.set_command_handler([&seen](PageCall& call) {
    ++seen.handled;
    if (call.command == "throws") throw std::runtime_error("no such state");
    // The payload is an empty object, so at() throws the JSON library's own exception before
    // is_null() runs.
    if (call.command == "throws_json") return std::get<Json>(call.payload).at("missing").is_null();
    if (call.command == "throws_other") throw Thrown{};
    if (call.command == "kept") {
      // The responder was handed on before the failure: that holder answers it.
      auto kept = std::make_unique<Responder>(std::move(call.responder));
      // Unwinding destroys kept, whose destructor sends "the command ended without an answer". The
      // call's own responder was moved from and counts as answered, so the router's failure report
      // cannot add a second answer.
      throw std::logic_error("after handing on");
    }
    call.responder.resolve("fine");
    return true;
  });
  router.add_plugin_command("plugin:x|throws", [](PageCall&) { throw std::bad_alloc(); });
  router.set_plugin_admission([](const PageCall&) { return true; });
  struct Case {
    const char* command;
    const char* error;
  };
  const Case cases[] = {
      {"throws", "Command throws failed: no such state"},
      {"throws_json", "Command throws_json failed: "},
      {"throws_other", "Command throws_other failed: unknown failure"},
      {"kept", "the command ended without an answer"},
      {"plugin:x|throws", "Command plugin:x|throws failed: std::bad_alloc"},
      {"ok", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    Seen one;
    router.route(make_call(one, "main", "keldrin://localhost/", c.command));
    EXPECT_EQ(one.answers, 1);
    if (c.error == nullptr) {
      EXPECT_TRUE(one.answer.ok);
    } else {
      EXPECT_FALSE(one.answer.ok);
      // Only the start is compared, because the text after "failed: " in the throws_json case is
      // worded by the JSON library.
      EXPECT_TRUE(one.answer.error.starts_with(c.error)) << one.answer.error;
    }
  }
}

TEST(Responder, AnswersExactlyOnce) {
  Seen seen;
  {
    auto call = make_call(seen, "main", "keldrin://localhost/", "x");
    call.responder.resolve(1);
    call.responder.reject("late");
    call.responder.resolve(2);
  }
  // Checked after the scope has closed, so the count also covers the destructor: one resolve, two
  // late attempts and the destruction together give one answer.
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
    // A moved-from responder must report itself answered; otherwise destroying call would reject a
    // promise that kept has already resolved.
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
  // Absent args become an empty object, not null, so a handler can look up keys without testing
  // for null first.
  EXPECT_EQ(std::get<Json>(no_args.value().payload), Json::object());

  auto bytes = parse_request(R"({"cmd":"x","bytes":[0,255,7]})");
  ASSERT_TRUE(bytes.ok());
  EXPECT_EQ(std::get<Bytes>(bytes.value().payload), (Bytes{0, 255, 7}));

  for (const char* bad :
       {"", "[]", "{", R"({"args":{}})", R"({"cmd":5})", R"({"cmd":"x","bytes":[256]})",
        R"({"cmd":"x","bytes":[-1]})", R"({"cmd":"x","bytes":"ab"})", R"({"cmd":"\ud800"})",
        // Octets are not read modulo 256 (or 2^32), and a fraction is not an octet.
        R"({"cmd":"x","bytes":[4294967296,4294967297]})", R"({"cmd":"x","bytes":[4294967552]})",
        R"({"cmd":"x","bytes":[18446744073709551615]})", R"({"cmd":"x","bytes":[1.5]})",
        R"({"cmd":"x","bytes":[1.0]})", R"({"cmd":"x","bytes":[true]})",
        R"({"cmd":"x","bytes":[null]})", R"({"cmd":"x","bytes":["1"]})"}) {
    EXPECT_FALSE(parse_request(bad).ok()) << bad;
  }
}

// A message whose arguments are `depth` arrays inside one another, the message object
// itself being one more level.
std::string nested_args(std::size_t depth) {
  // The nesting is depth + 1: nested_args(63) has 63 arrays inside one object and reaches the
  // limit of 64, while nested_args(64) makes 65 levels and is refused.
  return R"({"cmd":"x","args":)" + std::string(depth, '[') + std::string(depth, ']') + "}";
}

TEST(Wire, RefusesMessagesTooLargeOrTooDeepBeforeReadingThem) {
  const std::string padding(kMaxIpcMessageBytes, ' ');
  const std::string long_text(kMaxIpcMessageBytes, 'a');
  struct Case {
    const char* name;
    std::string text;
    const char* error;  // nullptr: accepted
  };
  // The expected errors fix the order of checks. A million levels take over 2,000,000 bytes and
  // report size, not depth; 100,000 levels take about 200,000 bytes and so reach the depth check.
  // "[[[[" before a deep message is not valid JSON, yet depth is reported, so nesting is measured
  // before parsing. The longest text leaves 21 bytes for its frame: 19 before it and 2 after,
  // which meets the size limit exactly.
  const Case cases[] = {
      {"as deep as allowed", nested_args(kMaxIpcMessageDepth - 1), nullptr},
      {"one level too deep", nested_args(kMaxIpcMessageDepth),
       "the IPC message is nested deeper than 64 levels"},
      // Deep enough to overflow the main thread's stack when the value is copied.
      {"100,000 levels", nested_args(100'000), "the IPC message is nested deeper than 64 levels"},
      {"a million levels in 2 MB", nested_args(1'000'000),
       "the IPC message is larger than 1048576 bytes"},
      {"objects count too",
       R"({"cmd":"x","args":)" +
           [] {
             std::string t;
             // Opens 64 objects inside the message object, 65 levels in all, so a scan that
             // counted square brackets alone would miss them.
             for (std::size_t i = 0; i < kMaxIpcMessageDepth; ++i) t += R"({"a":)";
             return t + "1" + std::string(kMaxIpcMessageDepth, '}');
           }() +
           "}",
       "the IPC message is nested deeper than 64 levels"},
      {"brackets in a text are not nesting",
       R"({"cmd":"x","args":{"t":")" + std::string(1000, '[') + R"("}})", nullptr},
      {"a text as long as allowed less the frame",
       R"({"cmd":"x","args":")" + long_text.substr(0, kMaxIpcMessageBytes - 21) + R"("})", nullptr},
      {"one byte over", R"({"cmd":"x"})" + padding, "the IPC message is larger than 1048576 bytes"},
      {"too deep and broken", "[[[[" + nested_args(kMaxIpcMessageDepth),
       "the IPC message is nested deeper than 64 levels"},
      {"broken", R"({"cmd":"x","args":[[]})", "the IPC message is not valid JSON"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto request = parse_request(c.text);
    if (c.error == nullptr) {
      EXPECT_TRUE(request.ok()) << (request.ok() ? "" : request.error());
    } else {
      // ASSERT rather than EXPECT, because error() may be read only when the parse has failed.
      ASSERT_FALSE(request.ok());
      EXPECT_EQ(request.error(), c.error);
    }
  }
}

// An answer is an object with a single key, ok or err. A null result still writes its key, and
// U+2028 passes through as it is instead of being escaped.
TEST(Wire, EncodesAnswers) {
  EXPECT_EQ(encode_answer(Answer::resolved(nullptr)), R"({"ok":null})");
  EXPECT_EQ(encode_answer(Answer::resolved("é\u2028")), "{\"ok\":\"é\u2028\"}");
  EXPECT_EQ(encode_answer(Answer::rejected("Command x not found")),
            R"({"err":"Command x not found"})");
  // Invalid bytes in a text are replaced rather than failing the whole answer.
  EXPECT_EQ(encode_answer(Answer::rejected("bad \xff")), "{\"err\":\"bad \xEF\xBF\xBD\"}");
}

}  // namespace
