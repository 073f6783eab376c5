// The session read ahead of the page, through the program's commands, over a store whose
// answers the test lets through one at a time (in the order the calls were made, as the
// keychain answers them): which read gets its answer, when, and what pages are told.
#include "session_read_ahead.hpp"

#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <keldrin/build_settings.hpp>
#include <memory>
#include <optional>

#include "dispatch_command.hpp"
#include "keldrin/credentials/memory_store.hpp"
#include "page_call.hpp"

namespace {

using keldrin::SessionHint;
using keldrin::SessionReadAhead;
using keldrin::Unit;
using keldrin::credentials::CredentialStore;
using keldrin::credentials::EntryId;
using keldrin::credentials::ErrorKind;
using keldrin::credentials::MemoryStore;
using keldrin::credentials::StoreError;
using keldrin::credentials::StoreReply;
using keldrin::credentials::StoreResult;
using keldrin::shell::Json;

// The page's commands name items under the program's identifier.
constexpr std::string_view kService = keldrin::build_settings::identifier;
constexpr const char* kSession = "sb-127-auth-token";

EntryId id_for(const std::string& key) {
  return EntryId{std::string(kService), key};
}

// Holds every asynchronous call until the test lets it through; then it meets the items as
// they are at that moment, in call order.
class HeldStore final : public CredentialStore {
 public:
  StoreResult<std::string> read_secret(const EntryId& id) override { return items.read_secret(id); }
  StoreResult<Unit> write_secret(const EntryId& id, std::string_view secret) override {
    return items.write_secret(id, secret);
  }
  StoreResult<Unit> remove(const EntryId& id) override { return items.remove(id); }

  void read_secret_async(const EntryId& id, StoreReply<std::string> reply) override {
    ++reads;
    hold([this, id, reply] {
      if (auto failure = take_failure()) return reply(StoreResult<std::string>::failure(*failure));
      reply(items.read_secret(id));
    });
  }
  void write_secret_async(const EntryId& id, std::string secret, StoreReply<Unit> reply) override {
    hold([this, id, secret, reply] {
      if (auto failure = take_failure()) return reply(StoreResult<Unit>::failure(*failure));
      reply(items.write_secret(id, secret));
    });
  }
  void remove_async(const EntryId& id, StoreReply<Unit> reply) override {
    hold([this, id, reply] {
      if (auto failure = take_failure()) return reply(StoreResult<Unit>::failure(*failure));
      reply(items.remove(id));
    });
  }

  // Lets every held call through, and those they make meanwhile.
  void answer_all() {
    while (!held_.empty()) {
      auto next = std::move(held_.front());
      held_.pop_front();
      next();
    }
  }
  [[nodiscard]] bool holding() const { return !held_.empty(); }

  MemoryStore items;
  int reads = 0;  // reads that reached the store
  // The next call let through fails so (a locked keyring, a silence).
  std::optional<StoreError> fail_next;

 private:
  void hold(std::function<void()> call) { held_.push_back(std::move(call)); }
  std::optional<StoreError> take_failure() { return std::exchange(fail_next, std::nullopt); }

  std::deque<std::function<void()>> held_;
};

using keldrin::test_support::Call;
using keldrin::test_support::page_call;

std::shared_ptr<Call> get(CredentialStore& store, const std::string& key = kSession) {
  return page_call(store, "secure_get", Json{{"key", key}});
}
std::shared_ptr<Call> set(CredentialStore& store, const std::string& value) {
  return page_call(store, "secure_set", Json{{"key", kSession}, {"value", value}});
}
std::shared_ptr<Call> erase(CredentialStore& store) {
  return page_call(store, "secure_delete", Json{{"key", kSession}});
}

// The value the page was answered with (JSON null for no item); fails the test otherwise.
Json answered(const std::shared_ptr<Call>& call) {
  EXPECT_EQ(call->answers, 1);
  EXPECT_TRUE(call->answer.ok) << call->answer.error;
  return call->answer.value;
}

const StoreError kLocked{ErrorKind::no_storage_access, "the default keyring is locked", {}};

TEST(SessionReadAhead, AnsweredBeforeThePageAsksHandsTheValueOutOnce) {
  HeldStore store;
  ASSERT_TRUE(store.items.write_secret(id_for(kSession), "session-1").ok());
  SessionReadAhead ahead(store, id_for(kSession));
  EXPECT_EQ(ahead.hint(), SessionHint::unknown);
  ahead.start();
  ahead.start();  // once only
  EXPECT_EQ(ahead.hint(), SessionHint::unknown) << "the keychain has not answered yet";
  store.answer_all();
  EXPECT_EQ(store.reads, 1);
  EXPECT_EQ(ahead.hint(), SessionHint::stored);

  // Answered at once, without the keychain.
  EXPECT_EQ(answered(get(ahead)), "session-1");
  EXPECT_EQ(store.reads, 1);
  EXPECT_FALSE(store.holding());
  // The value is gone; the next read asks the keychain, and the hint stays.
  EXPECT_EQ(ahead.hint(), SessionHint::stored);
  const auto again = get(ahead);
  EXPECT_EQ(again->answers, 0);
  store.answer_all();
  EXPECT_EQ(answered(again), "session-1");
  EXPECT_EQ(store.reads, 2);
  EXPECT_EQ(ahead.hint(), SessionHint::stored);
}

TEST(SessionReadAhead, StillRunningWhenThePageAsksAnswersItWhenItAnswers) {
  for (const bool stored : {true, false}) {
    SCOPED_TRACE(stored ? "stored" : "no item");
    HeldStore store;
    if (stored) {
      ASSERT_TRUE(store.items.write_secret(id_for(kSession), "session-1").ok());
    }
    SessionReadAhead ahead(store, id_for(kSession));
    ahead.start();
    const auto first = get(ahead);
    const auto second = get(ahead);  // only the first read shares the read-ahead
    EXPECT_EQ(first->answers, 0);
    EXPECT_EQ(ahead.hint(), SessionHint::unknown) << "a running read is not waited for";
    store.answer_all();
    EXPECT_EQ(answered(first), stored ? Json("session-1") : Json(nullptr));
    EXPECT_EQ(answered(second), stored ? Json("session-1") : Json(nullptr));
    EXPECT_EQ(store.reads, 2);
    EXPECT_EQ(ahead.hint(), stored ? SessionHint::stored : SessionHint::none);
  }
}

// A write or delete of the session drops a read-ahead that no read has claimed: the read
// after it sees the write, whether the read-ahead had answered or not.
TEST(SessionReadAhead, AWriteDropsAnUnclaimedReadAhead) {
  struct Case {
    const char* name;
    bool answered_first;  // the read-ahead answered before the write was made
    bool erases;          // secure_delete, else secure_set "session-2"
  };
  const Case cases[] = {
      {"set after it answered", true, false},
      {"set while it runs", false, false},
      {"delete after it answered", true, true},
      {"delete while it runs", false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    HeldStore store;
    ASSERT_TRUE(store.items.write_secret(id_for(kSession), "session-1").ok());
    SessionReadAhead ahead(store, id_for(kSession));
    ahead.start();
    if (c.answered_first) store.answer_all();
    const auto write = c.erases ? erase(ahead) : set(ahead, "session-2");
    EXPECT_EQ(ahead.hint(), SessionHint::unknown) << "a write in flight";
    const auto read = get(ahead);
    store.answer_all();
    EXPECT_EQ(answered(write), nullptr);
    EXPECT_EQ(answered(read), c.erases ? Json(nullptr) : Json("session-2"));
    EXPECT_EQ(ahead.hint(), c.erases ? SessionHint::none : SessionHint::stored);
    EXPECT_EQ(store.reads, 2);
  }
}

// A read made before the write still gets the keychain as it was before the write.
TEST(SessionReadAhead, AClaimedReadAheadIsKeptByALaterWrite) {
  HeldStore store;
  ASSERT_TRUE(store.items.write_secret(id_for(kSession), "session-1").ok());
  SessionReadAhead ahead(store, id_for(kSession));
  ahead.start();
  const auto read = get(ahead);
  const auto write = erase(ahead);
  store.answer_all();
  EXPECT_EQ(answered(read), "session-1");
  EXPECT_EQ(answered(write), nullptr);
  EXPECT_EQ(ahead.hint(), SessionHint::none);
  EXPECT_EQ(answered([&] {
              auto after = get(ahead);
              store.answer_all();
              return after;
            }()),
            nullptr);
}

// A read-ahead that failed is not an answer: the page's read goes to the keychain as if
// there had been none, and meets whatever the keychain says then.
TEST(SessionReadAhead, AFailedReadAheadLeavesTheReadToTheKeychain) {
  for (const bool answered_first : {true, false}) {
    SCOPED_TRACE(answered_first ? "failed before the page asked" : "failed while it waited");
    HeldStore store;
    ASSERT_TRUE(store.items.write_secret(id_for(kSession), "session-1").ok());
    SessionReadAhead ahead(store, id_for(kSession));
    store.fail_next = kLocked;
    ahead.start();
    if (answered_first) {
      store.answer_all();
      EXPECT_EQ(ahead.hint(), SessionHint::unknown);
    }
    const auto read = get(ahead);
    store.answer_all();
    EXPECT_EQ(answered(read), "session-1");
    EXPECT_EQ(store.reads, 2);
    EXPECT_EQ(ahead.hint(), SessionHint::stored) << "the keychain's own answer teaches it";
  }
  // When the keychain fails the page's read too, the page gets the failure's text.
  HeldStore store;
  SessionReadAhead ahead(store, id_for(kSession));
  store.fail_next = kLocked;
  ahead.start();
  store.answer_all();
  store.fail_next = kLocked;
  const auto read = get(ahead);
  store.answer_all();
  ASSERT_EQ(read->answers, 1);
  EXPECT_FALSE(read->answer.ok);
  EXPECT_EQ(read->answer.error,
            "Couldn't access platform secure storage: the default keyring is locked");
  EXPECT_EQ(ahead.hint(), SessionHint::unknown);
}

TEST(SessionReadAhead, AFailedWriteLeavesTheHintUnknown) {
  HeldStore store;
  SessionReadAhead ahead(store, id_for(kSession));
  ahead.start();
  store.answer_all();
  EXPECT_EQ(ahead.hint(), SessionHint::none);
  store.fail_next = kLocked;
  const auto write = set(ahead, "session-2");
  store.answer_all();
  EXPECT_FALSE(write->answer.ok);
  EXPECT_EQ(ahead.hint(), SessionHint::unknown);
}

TEST(SessionReadAhead, OtherKeysAndTheirTextsPassThrough) {
  HeldStore store;
  ASSERT_TRUE(store.items.write_secret(id_for("other"), "o").ok());
  // Stored bytes that are not text are refused to the page as they would be without it.
  store.items.plant(id_for(kSession), "\xff\xfe");
  SessionReadAhead ahead(store, id_for(kSession));
  ahead.start();
  store.answer_all();
  const auto other = get(ahead, "other");
  EXPECT_EQ(other->answers, 0);
  store.answer_all();
  EXPECT_EQ(answered(other), "o");
  const auto binary = get(ahead);
  ASSERT_EQ(binary->answers, 1);
  EXPECT_EQ(binary->answer.error, "Data is not UTF-8 encoded");
  // An item of another service under the same key is another item.
  SessionReadAhead elsewhere(store, EntryId{"com.example.elsewhere", kSession});
  elsewhere.start();
  store.answer_all();
  EXPECT_EQ(elsewhere.hint(), SessionHint::none);
}

TEST(SessionReadAhead, PagesAreToldWhatTheHintSays) {
  const std::pair<SessionHint, const char*> cases[] = {{SessionHint::stored, "stored"},
                                                       {SessionHint::none, "none"},
                                                       {SessionHint::unknown, "unknown"}};
  for (const auto& [hint, word] : cases) {
    const auto words = keldrin::session_page_words(hint);
    ASSERT_EQ(words.size(), 1u);
    EXPECT_EQ(words[0].word, "__KELDRIN_SESSION__");
    EXPECT_EQ(words[0].value, word);
  }
}

}  // namespace
