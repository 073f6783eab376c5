// The page's native commands called from a real page in a real web view, against the
// real Secret Service of the test environment.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <nlohmann/json.hpp>

#include "dispatch_command.hpp"
#include "keldrin/credentials/libsecret_store.hpp"
#include "keldrin/credentials/memory_store.hpp"
#include "plant.hpp"
#include "webview_harness.hpp"

namespace {

using keldrin::credentials::CredentialStore;
using keldrin::credentials::LibsecretStore;
using keldrin::credentials::MemoryStore;
using keldrin::shell::Json;
using keldrin::test_support::WebViewHarness;

// The lambda holds a reference to the store, not a copy, so the store has to stay alive while the
// harness still answers calls. Several harnesses may share one store, as PageAdmission does.
void route_to(WebViewHarness& h, CredentialStore& store) {
  h.router().set_command_handler(
      [&store](keldrin::shell::PageCall& call) { return keldrin::dispatch_command(call, store); });
}

// Builds the text that invoke returns for a resolved call. The tests compare text, not parsed
// JSON, so the compact form matters: ok(nullptr) is {"ok":null}, without spaces.
std::string ok(const Json& v) {
  return Json{{"ok", v}}.dump();
}
// Matches only a rejection whose value is a plain string. The harness puts anything else that is
// thrown under `not_a_string`, which this text never equals.
std::string err(const std::string& text) {
  return Json{{"err", text}}.dump();
}

// Keys unique to this run, so reruns against a kept keyring start clean.
std::string key(const std::string& name) {
  // In process 4242, key("session") gives "session-4242". The same name gives the same key
  // throughout a run, so tests that share a name share an item.
  return name + "-" + std::to_string(::getpid());
}

// GoogleTest builds a new fixture for each test, so the web view and page start afresh, but items
// in the Secret Service outlive it. That is why the tests here delete what they store.
class PageCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    // The handler is in place before the page loads, so no call from the page can come in ahead of
    // it.
    route_to(h, store);
    h.load_app_page();
  }
  // The arguments travel as JSON text and are parsed again inside the page, so a number or null
  // reaches the command with its type intact.
  std::string call(const std::string& command, const Json& args) {
    return h.invoke(command, args.dump());
  }
  WebViewHarness h;
  LibsecretStore store;
};

// The steps share one keyring and run in order, so a later answer may depend on an earlier write
// or delete. EXPECT_EQ lets the table run on after a mismatch, which means one broken write can
// show up as several failures.
TEST_F(PageCommands, CommandTable) {
  const auto k = key("session");
  const auto empty = key("empty");
  const auto twice = key("twice");
  const auto missing = key("never-stored");
  // Ends in an e followed by a combining accent. The value below has é both as one code point and
  // as two, so a store or bridge that normalised Unicode would change the text and fail the
  // comparison. The value also mixes a character outside the 16-bit range with a quote, a
  // backslash, U+2028 and a tab, which test the escaping.
  const std::string uni_key = key("ключ 🔑 e\u0301");
  const std::string uni_value = "𝄞 caf\u00e9 / cafe\u0301 \" \\ \u2028 \t";
  const std::string empty_key = "Attribute user is invalid: cannot be empty";
  struct Step {
    const char* command;
    Json args;
    std::string answer;
  };
  // A key that was never stored reads as null, while a stored empty string reads as "", so the two
  // stay apart. Deleting a missing key succeeds. Command names match exactly: "secure_get " with
  // its trailing space is unknown, and its error therefore has two spaces before "not found".
  const Step steps[] = {
      {"secure_get", {{"key", missing}}, ok(nullptr)},
      {"secure_set", {{"key", k}, {"value", "token-1"}}, ok(nullptr)},
      {"secure_get", {{"key", k}}, ok("token-1")},
      {"secure_set", {{"key", empty}, {"value", ""}}, ok(nullptr)},
      {"secure_get", {{"key", empty}}, ok("")},
      {"secure_set", {{"key", twice}, {"value", "first"}}, ok(nullptr)},
      {"secure_set", {{"key", twice}, {"value", "second"}}, ok(nullptr)},
      {"secure_get", {{"key", twice}}, ok("second")},
      {"secure_delete", {{"key", missing}}, ok(nullptr)},
      {"secure_get", {{"key", missing}}, ok(nullptr)},
      {"secure_set", {{"key", uni_key}, {"value", uni_value}}, ok(nullptr)},
      {"secure_get", {{"key", uni_key}}, ok(uni_value)},
      {"secure_get", {{"key", ""}}, err(empty_key)},
      {"secure_set", {{"key", ""}, {"value", "v"}}, err(empty_key)},
      {"secure_delete", {{"key", ""}}, err(empty_key)},
      {"secure_get",
       {{"key", 5}},
       err("invalid args `key` for command `secure_get`: invalid type: integer `5`, expected a "
           "string")},
      {"secure_get",
       {{"key", nullptr}},
       err("invalid args `key` for command `secure_get`: invalid type: null, expected a string")},
      {"secure_get", Json::object(),
       err("invalid args `key` for command `secure_get`: command secure_get missing required key "
           "key")},
      {"csp_violation", {{"report", "script-src (inline) @ :0"}}, ok(nullptr)},
      {"csp_violation", Json::object(),
       err("invalid args `report` for command `csp_violation`: command csp_violation missing "
           "required key report")},
      {"Secure_get", {{"key", k}}, err("Command Secure_get not found")},
      {"secure_get ", {{"key", k}}, err("Command secure_get  not found")},
      {"secure_delete", {{"key", k}}, ok(nullptr)},
      {"secure_get", {{"key", k}}, ok(nullptr)},
  };
  for (const auto& s : steps) {
    EXPECT_EQ(call(s.command, s.args), s.answer) << s.command << " " << s.args.dump();
  }
  // The table's last steps already delete `k`, and `missing` is never written, so only these three
  // items are left.
  for (const auto& cleanup : {empty, twice, uni_key}) {
    EXPECT_EQ(call("secure_delete", {{"key", cleanup}}), ok(nullptr));
  }
}

// A page can only store strings, so the item is planted directly. The refused read must leave it
// in place, for the delete and the final null read to mean anything.
TEST_F(PageCommands, ForeignBinaryItemIsRefusedButDeletable) {
  const auto k = key("binary");
  // The explicit length keeps the zero byte and what follows it; without it the string would end
  // after two bytes. 0xff can't occur anywhere in UTF-8.
  const std::string bytes("\xff\xfe\x00\x80", 4);
  // Stops here on failure, because without the planted item the answers below would prove nothing.
  ASSERT_EQ(keldrin::testing::plant_foreign_item(k, bytes), "");
  EXPECT_EQ(call("secure_get", {{"key", k}}), err("Data is not UTF-8 encoded"));
  EXPECT_EQ(call("secure_delete", {{"key", k}}), ok(nullptr));
  EXPECT_EQ(call("secure_get", {{"key", k}}), ok(nullptr));
}

TEST_F(PageCommands, CallsAreAnsweredInOrder) {
  // The key reaches the script as its named argument `k`, so it needs no quoting. Promise.all
  // keeps the order of the calls: the writes fill answers 0 to 49 and the read is answers[50].
  const auto k = key("order");
  // Fifty writes sent without waiting, then a read: the read sees the last write.
  const auto answer = h.run(R"JS(
    const calls = [];
    for (let i = 1; i <= 50; i++) {
      calls.push(window.__KELDRIN__.invoke('secure_set', { key: k, value: String(i) }));
    }
    calls.push(window.__KELDRIN__.invoke('secure_get', { key: k }));
    const answers = await Promise.all(calls);
    await window.__KELDRIN__.invoke('secure_delete', { key: k });
    return JSON.stringify(answers[50]);)JS",
                            g_variant_new_parsed("{'k': <%s>}", k.c_str()));
  // The script returns the answer through JSON.stringify, so the stored string 50 comes back with
  // its quotes.
  EXPECT_EQ(answer, "\"50\"");
}

// A byte array has no named arguments, so the call fails when the command asks for `key`. The
// script returns the caught value itself, which makes the expected text bare, without the
// {"err":...} wrapping that invoke adds.
TEST_F(PageCommands, BytesPayloadIsRefusedByTheArgumentReader) {
  const auto answer = h.run(R"JS(
    try {
      await window.__KELDRIN__.invoke('secure_get', new Uint8Array([1, 2, 3]));
      return 'resolved';
    } catch (e) { return e; })JS");
  EXPECT_EQ(answer,
            "invalid args `key` for command `secure_get`: command secure_get expected a value for "
            "key key but the IPC call used a bytes payload");
}

// Any script of the page can post to the handler itself, past the bridge object. What it
// posts is answered with an error, and the shell goes on answering the next call.
TEST_F(PageCommands, HostileMessagesAreAnsweredAndTheShellCarriesOn) {
  struct Case {
    const char* name;
    // Pasted unquoted between the parentheses of postMessage, so it can build a huge string in the
    // page or pass an object.
    const char* message;  // a script expression: what is posted
    const char* error;
  };
  // Each message is meant to meet one check. The first has 2,000,000 brackets and exceeds the size
  // limit. The second is about 600,000 characters (1e5 times five, plus 1e5 closing braces), so it
  // passes the size limit and fails on depth. The third holds 2^32 and 2^32 + 1, which would
  // become 0 and 1 if cut to 32 bits.
  const Case cases[] = {
      {"a million levels (2 MB)",
       R"('{"cmd":"secure_get","args":' + '['.repeat(1e6) + ']'.repeat(1e6) + '}')",
       "the IPC message is larger than 1048576 bytes"},
      {"100,000 levels",
       R"('{"cmd":"secure_get","args":' + '{"a":'.repeat(1e5) + '1' + '}'.repeat(1e5) + '}')",
       "the IPC message is nested deeper than 64 levels"},
      {"octets past 2^32", R"('{"cmd":"secure_get","bytes":[4294967296,4294967297]}')",
       "the IPC message's bytes are not all octets"},
      {"not a text", R"({cmd: 'secure_get', args: {key: 'k'}})",
       "the IPC message is not valid JSON"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Even a refusal resolves the promise: the reply is JSON text with the reason in `err`.
    const auto answer = h.run(std::string(R"JS(
      const reply = await window.webkit.messageHandlers.keldrin_ipc.postMessage()JS") +
                              c.message + R"JS();
      return JSON.parse(reply).err;)JS");
    EXPECT_EQ(answer, c.error);
    EXPECT_EQ(call("secure_get", {{"key", key("never-stored")}}), ok(nullptr));
  }
}

TEST_F(PageCommands, BridgeCannotBeReplacedByThePage) {
  EXPECT_EQ(h.run(R"JS(
    try { window.__KELDRIN__ = { invoke: () => 'fake' }; } catch (e) {}
    try { delete window.__KELDRIN__; } catch (e) {}
    return String(window.__KELDRIN__.invoke === undefined || 'kept');)JS"),
            "kept");
}

TEST(PageEvents, DeliveredToRegisteredCallbacksOnly) {
  WebViewHarness h;
  h.load_app_page();
  // `a` stays registered, `b` is registered with `true` and fires once, and `c` is removed before
  // any event arrives.
  const auto ids = h.run(R"JS(
    window.got = [];
    const a = window.__KELDRIN__.transformCallback((v) => window.got.push(['a', v]));
    const b = window.__KELDRIN__.transformCallback((v) => window.got.push(['b', v]), true);
    const c = window.__KELDRIN__.transformCallback((v) => window.got.push(['c', v]));
    window.__KELDRIN__.unregisterCallback(c);
    return JSON.stringify([a, b, c]);)JS");
  const auto parsed = Json::parse(ids);
  std::vector<std::uint64_t> all;
  for (const auto& id : parsed) all.push_back(id.get<std::uint64_t>());
  const Json event{{"event", "menu-sign-out"}, {"id", 1}, {"payload", nullptr}};
  // Both deliveries name all three ids. The first reaches a and b, the second only a, which gives
  // the order a, b, a.
  keldrin::shell::deliver_event(h.view(), all, event);
  keldrin::shell::deliver_event(h.view(), all, event);
  // Json::array is spelled out because a braced list of pairs that start with a string would
  // become an object, and the two "a" entries would collide.
  const Json expected = Json::array(
      {Json::array({"a", event}), Json::array({"b", event}), Json::array({"a", event})});
  EXPECT_EQ(Json::parse(h.run("return JSON.stringify(window.got);")), expected);
}

TEST(PageAdmission, OtherOriginsAndWindowsAreRefusedWithoutTouchingTheStore) {
  MemoryStore store;
  struct Case {
    const char* window;
    const char* base;  // nullptr: the app's own page
  };
  const Case cases[] = {
      {"main", "https://example.com/"},
      {"main", "http://localhost/"},
      {"main", "keldrin://localhost:8080/"},
      {"main", "keldrin://localhost.example/"},
      {"settings", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.window) + " " + (c.base ? c.base : "app page"));
    WebViewHarness h(c.window);
    route_to(h, store);
    if (c.base) {
      h.load_foreign_page(c.base);
    } else {
      h.load_app_page();
    }
    EXPECT_EQ(h.invoke("secure_set", R"({"key":"k","value":"v"})"),
              err("Command secure_set not allowed by ACL"));
    EXPECT_EQ(h.invoke("secure_get", R"({"key":"k"})"),
              err("Command secure_get not allowed by ACL"));
  }
  // One store serves all five harnesses, so this covers all ten refused calls.
  EXPECT_EQ(store.calls(), 0u);

  // The same view, navigated back to the app's page, is admitted again.
  WebViewHarness h;
  route_to(h, store);
  h.load_foreign_page("https://example.com/");
  EXPECT_EQ(h.invoke("secure_get", R"({"key":"k"})"), err("Command secure_get not allowed by ACL"));
  h.load_app_page();
  // Null also shows that none of the refused writes stored "v" under this key.
  EXPECT_EQ(h.invoke("secure_get", R"({"key":"k"})"), ok(nullptr));
  EXPECT_EQ(store.calls(), 1u);
}

// Run with no Secret Service reachable: the three storage commands answer the no-access
// text (and the page is answered rather than left waiting).
TEST(PageWithoutSecretService, StorageCommandsAnswerNoAccess) {
  const char* setup = std::getenv("KELDRIN_KEYCHAIN_SETUP");
  // Runs only when the variable is exactly `unreachable`; unset or anything else skips the test.
  if (!setup || std::string(setup) != "unreachable") GTEST_SKIP() << "needs no Secret Service";
  WebViewHarness h;
  LibsecretStore store;
  route_to(h, store);
  h.load_app_page();
  // Left open at the end, since the detail after the prefix comes from the platform.
  const std::string prefix = R"({"err":"Couldn't access platform secure storage: )";
  EXPECT_TRUE(h.invoke("secure_get", R"({"key":"k"})").starts_with(prefix));
  EXPECT_TRUE(h.invoke("secure_set", R"({"key":"k","value":"v"})").starts_with(prefix));
  EXPECT_TRUE(h.invoke("secure_delete", R"({"key":"k"})").starts_with(prefix));
  // This command still succeeds, so a missing Secret Service fails only the storage commands.
  EXPECT_EQ(h.invoke("csp_violation", R"({"report":"r"})"), ok(nullptr));
}

}  // namespace
