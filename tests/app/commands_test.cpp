// The program's commands over the in-memory store: argument reading, the outcome texts
// and which calls reach the store at all.
#include <gtest/gtest.h>

#include <optional>

#include "dispatch_command.hpp"
#include "keldrin/credentials/memory_store.hpp"

namespace {

using namespace std::string_literals;
using keldrin::credentials::EntryId;
using keldrin::credentials::ErrorKind;
using keldrin::credentials::MemoryStore;
using keldrin::shell::Answer;
using keldrin::shell::Bytes;
using keldrin::shell::Json;
using keldrin::shell::PageCall;
using keldrin::shell::Payload;
using keldrin::shell::Responder;

// Tells the possible endings apart: a refused call is claimed and has one answer with ok false,
// while an unknown command is unclaimed and has none. Counting the answers also exposes a call
// answered twice.
struct Outcome {
  bool claimed = false;
  bool left_unanswered = false;
  int answers = 0;
  Answer answer;
};

// The responder holds a reference to the local result, so the store has to answer before this
// function returns. The tests rely on the in-memory store doing so.
Outcome call(MemoryStore& store, const std::string& command, Payload payload) {
  Outcome out;
  PageCall page_call{"main", "keldrin://localhost/", command, std::move(payload),
                     Responder([&out](Answer a) {
                       ++out.answers;
                       out.answer = std::move(a);
                     })};
  out.claimed = keldrin::dispatch_command(page_call, store);
  // Left unanswered, the call is settled by the router's fallback, not by the handler.
  out.left_unanswered = !page_call.responder.answered();
  return out;
}

// Uses EXPECT because gtest's ASSERT macros need a function returning void. After a failed check
// the value is still returned, so the caller's comparison runs too.
Json resolved(const Outcome& o) {
  EXPECT_TRUE(o.claimed);
  EXPECT_EQ(o.answers, 1);
  EXPECT_TRUE(o.answer.ok) << o.answer.error;
  return o.answer.value;
}

// The counterpart of resolved: a call that unexpectedly succeeded has its value printed, and the
// error text is returned for comparison.
std::string rejected(const Outcome& o) {
  EXPECT_TRUE(o.claimed);
  EXPECT_EQ(o.answers, 1);
  EXPECT_FALSE(o.answer.ok) << o.answer.value.dump();
  return o.answer.error;
}

// The steps share one store and depend on their order: the size of 1 holds only because nothing
// but the session key has been written by then.
TEST(Commands, StorageRoundTrips) {
  MemoryStore store;
  // A key without an item resolves to null instead of being refused, so the page can tell a
  // missing item from a failure.
  EXPECT_EQ(resolved(call(store, "secure_get", Json{{"key", "session"}})), nullptr);
  EXPECT_EQ(resolved(call(store, "secure_set", Json{{"key", "session"}, {"value", "one"}})),
            nullptr);
  EXPECT_EQ(resolved(call(store, "secure_set", Json{{"key", "session"}, {"value", "two"}})),
            nullptr);
  EXPECT_EQ(store.size(), 1u);
  EXPECT_EQ(resolved(call(store, "secure_get", Json{{"key", "session"}})), "two");

  EXPECT_EQ(resolved(call(store, "secure_set", Json{{"key", "empty"}, {"value", ""}})), nullptr);
  EXPECT_EQ(resolved(call(store, "secure_get", Json{{"key", "empty"}})), "");

  // The s suffix keeps the embedded NUL and the text after it. A plain literal converted to
  // std::string would end at the NUL, and the test would no longer cover such keys.
  const std::string key = "ключ 🔑 e\u0301 \0 end"s;
  const std::string value = "𝄞 \u00e9 vs e\u0301, \ttabs\nand \u2028 lines";
  EXPECT_EQ(resolved(call(store, "secure_set", Json{{"key", key}, {"value", value}})), nullptr);
  EXPECT_EQ(resolved(call(store, "secure_get", Json{{"key", key}})), value);

  EXPECT_EQ(resolved(call(store, "secure_delete", Json{{"key", "session"}})), nullptr);
  // The second delete finds no item and still resolves to null, so a page may repeat a delete.
  EXPECT_EQ(resolved(call(store, "secure_delete", Json{{"key", "session"}})), nullptr);
  EXPECT_EQ(resolved(call(store, "secure_get", Json{{"key", "session"}})), nullptr);
}

TEST(Commands, RefusalsNeverReachTheStore) {
  struct Case {
    const char* command;
    Payload payload;
    std::string text;
  };
  const std::string empty_key = "Attribute user is invalid: cannot be empty";
  // The type named in a text follows the JSON value: 5 is an integer, 1.5 a floating point, an
  // array a sequence and an object a map. A null under the key is a wrong type, whereas an object
  // without the key, or a payload that is null as a whole, counts as a missing key.
  const Case cases[] = {
      {"secure_get", Json{{"key", ""}}, empty_key},
      {"secure_set", Json{{"key", ""}, {"value", "v"}}, empty_key},
      {"secure_delete", Json{{"key", ""}}, empty_key},
      {"secure_get", Json::object(),
       "invalid args `key` for command `secure_get`: command secure_get missing required key key"},
      {"secure_get", Json{{"key", 5}},
       "invalid args `key` for command `secure_get`: invalid type: integer `5`, expected a string"},
      {"secure_delete", Json{{"key", nullptr}},
       "invalid args `key` for command `secure_delete`: invalid type: null, expected a string"},
      {"secure_get", Json{{"key", 1.5}},
       "invalid args `key` for command `secure_get`: invalid type: floating point `1.5`, "
       "expected a string"},
      {"secure_get", Json{{"key", true}},
       "invalid args `key` for command `secure_get`: invalid type: boolean `true`, expected a "
       "string"},
      {"secure_get", Json{{"key", Json::array({"a"})}},
       "invalid args `key` for command `secure_get`: invalid type: sequence, expected a string"},
      {"secure_get", Json{{"key", Json{{"a", 1}}}},
       "invalid args `key` for command `secure_get`: invalid type: map, expected a string"},
      {"secure_get", Json(nullptr),
       "invalid args `key` for command `secure_get`: command secure_get missing required key key"},
      {"secure_get", Bytes{1, 2, 3},
       "invalid args `key` for command `secure_get`: command secure_get expected a value for key "
       "key but the IPC call used a bytes payload"},
      // The key is read before the value, and an empty key is only judged after both.
      {"secure_set", Json{{"value", "v"}},
       "invalid args `key` for command `secure_set`: command secure_set missing required key key"},
      {"secure_set", Json{{"key", ""}},
       "invalid args `value` for command `secure_set`: command secure_set missing required key "
       "value"},
      {"secure_set", Json{{"key", "k"}, {"value", 7}},
       "invalid args `value` for command `secure_set`: invalid type: integer `7`, expected a "
       "string"},
      {"csp_violation", Json::object(),
       "invalid args `report` for command `csp_violation`: command csp_violation missing "
       "required key report"},
  };
  for (const auto& c : cases) {
    // A new store for each row starts the call count at 0, so one row cannot hide or cause a
    // failure in the next.
    MemoryStore store;
    // Names the row in a failure message. Only a Json payload can be dumped, so raw bytes get a
    // fixed label.
    SCOPED_TRACE(std::string(c.command) + " " +
                 (std::holds_alternative<Json>(c.payload) ? std::get<Json>(c.payload).dump()
                                                          : std::string("<bytes>")));
    EXPECT_EQ(rejected(call(store, c.command, c.payload)), c.text);
    // The text alone would not prove this: the store might have been asked before the refusal was
    // given.
    EXPECT_EQ(store.calls(), 0u);
  }
}

// Names must match exactly: another case, a space before or after, a newline or an added
// underscore makes a name that is not claimed.
TEST(Commands, OnlyTheFourExactNamesAreClaimed) {
  MemoryStore store;
  for (const char* name : {"Secure_get", "secure_get ", " secure_get", "SECURE_SET", "secure",
                           "secure_delete\n", "csp_violation_", "", "plugin:event|listen"}) {
    // The payload carries both key and report, so a name wrongly claimed would not be turned down
    // merely for a missing argument.
    const auto out = call(store, name, Json{{"key", "k"}, {"report", "r"}});
    EXPECT_FALSE(out.claimed) << '"' << name << '"';
    // An unclaimed call must also be left without an answer, since the router's fallback still has
    // to settle it.
    EXPECT_TRUE(out.left_unanswered) << '"' << name << '"';
  }
  EXPECT_EQ(store.calls(), 0u);
}

TEST(Commands, CspViolationIsAcceptedAndDropped) {
  MemoryStore store;
  for (const char* report : {"", "script-src (inline) @ :0",
                             "img-src https://evil.example/x.png @ keldrin://localhost/a.js:12"}) {
    EXPECT_EQ(resolved(call(store, "csp_violation", Json{{"report", report}})), nullptr);
  }
  // The size alone would miss a read or a failed write, so the number of calls is checked as well.
  EXPECT_EQ(store.calls(), 0u);
  EXPECT_EQ(store.size(), 0u);
}

TEST(Commands, StoredBytesThatAreNotTextAreRefusedButDeletable) {
  MemoryStore store;
  // The service must be the one the commands use; otherwise the read below would find no item and
  // resolve to null instead of being refused.
  const EntryId id{"com.brenvollat.keldrin.mac", "odd"};
  // The byte 0xff cannot occur in UTF-8, so the stored data is not valid text. The length of 8 is
  // the three raw bytes plus the five of " text".
  store.plant(id, std::string("\xff\xfe\x80 text", 8));
  EXPECT_EQ(rejected(call(store, "secure_get", Json{{"key", "odd"}})), "Data is not UTF-8 encoded");
  // Deleting does not need the value to be readable, so the page can clear such an item, and the
  // next read resolves to null.
  EXPECT_EQ(resolved(call(store, "secure_delete", Json{{"key", "odd"}})), nullptr);
  EXPECT_EQ(resolved(call(store, "secure_get", Json{{"key", "odd"}})), nullptr);
}

TEST(Commands, StoreFailuresReachThePageAsTheirTexts) {
  struct Case {
    ErrorKind kind;
    std::string text;
  };
  const Case cases[] = {
      {ErrorKind::no_storage_access, "Couldn't access platform secure storage: locked"},
      {ErrorKind::platform_failure, "Platform secure storage failure: locked"},
  };
  for (const auto& c : cases) {
    MemoryStore store;
    // The kind selects the start of the text and the detail "locked" follows the colon. All three
    // commands must give the same text for the same error.
    store.fail_with({c.kind, "locked", {}});
    EXPECT_EQ(rejected(call(store, "secure_get", Json{{"key", "k"}})), c.text);
    EXPECT_EQ(rejected(call(store, "secure_set", Json{{"key", "k"}, {"value", "v"}})), c.text);
    EXPECT_EQ(rejected(call(store, "secure_delete", Json{{"key", "k"}})), c.text);
  }
  // A store that reports no item while writing is the one way that text reaches the page.
  MemoryStore store;
  store.fail_with({ErrorKind::no_entry, {}, {}});
  EXPECT_EQ(rejected(call(store, "secure_set", Json{{"key", "k"}, {"value", "v"}})),
            "No matching entry found in secure storage");
  // The store still reports a missing entry here, but for a read or a delete that is an ordinary
  // outcome and resolves to null.
  EXPECT_EQ(resolved(call(store, "secure_get", Json{{"key", "k"}})), nullptr);
  EXPECT_EQ(resolved(call(store, "secure_delete", Json{{"key", "k"}})), nullptr);
}

// Looks at two refusals that had the value at hand: one given before the store is made to fail,
// and one caused by the store's failure.
TEST(Commands, SecretsStayOutOfErrorTexts) {
  MemoryStore store;
  const auto out = call(store, "secure_set", Json{{"key", ""}, {"value", "hunter2-secret"}});
  // Only the start of the value is searched for, so a text quoting it cut short would be caught
  // too.
  EXPECT_EQ(rejected(out).find("hunter2"), std::string::npos);
  store.fail_with({ErrorKind::platform_failure, "backend gone", {}});
  const auto failed = call(store, "secure_set", Json{{"key", "k"}, {"value", "hunter2-secret"}});
  EXPECT_EQ(rejected(failed).find("hunter2"), std::string::npos);
}

}  // namespace
