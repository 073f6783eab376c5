// The session read ahead of the page against a real Secret Service (the test environment's
// gnome-keyring), and against one that never answers.
#include <glib.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <keldrin/build_settings.hpp>
#include <memory>
#include <string>

#include "dispatch_command.hpp"
#include "keldrin/credentials/libsecret_store.hpp"
#include "page_call.hpp"
#include "session_read_ahead.hpp"

namespace {

using keldrin::SessionHint;
using keldrin::SessionReadAhead;
using keldrin::credentials::CredentialStore;
using keldrin::credentials::EntryId;
using keldrin::credentials::ErrorKind;
using keldrin::credentials::KeychainLimits;
using keldrin::credentials::LibsecretStore;
using keldrin::shell::Json;
using Clock = std::chrono::steady_clock;

bool only_when(std::string_view setup) {
  const char* env = std::getenv("KELDRIN_KEYCHAIN_SETUP");
  return env && setup == env;
}

// A key of this run's own, so runs that share the keyring never meet.
std::string session_key() {
  return "sb-read-ahead-" + std::to_string(::getpid()) + "-auth-token";
}

EntryId id_for(const std::string& key) {
  return EntryId{std::string(keldrin::build_settings::identifier), key};
}

using keldrin::test_support::Call;
using keldrin::test_support::page_call;

// Runs the main loop until `done` or ten seconds have passed.
bool spin_until(const std::function<bool()>& done) {
  const auto deadline = Clock::now() + std::chrono::seconds(10);
  while (!done() && Clock::now() < deadline) g_main_context_iteration(nullptr, TRUE);
  return done();
}

Json answered(const std::shared_ptr<Call>& call) {
  EXPECT_TRUE(spin_until([&] { return call->answers > 0; })) << "the page's call never answered";
  EXPECT_EQ(call->answers, 1);
  EXPECT_TRUE(call->answer.ok) << call->answer.error;
  return call->answer.value;
}

class KeychainReadAhead : public ::testing::Test {
 protected:
  void SetUp() override {
    if (only_when("silent")) GTEST_SKIP() << "needs a Secret Service that answers";
  }
  void TearDown() override { (void)LibsecretStore().remove(id_for(key)); }

  const std::string key = session_key();
};

// The first read is answered from what was read at start, even when the keychain has
// changed behind the program's back since (another program removed the item); every read
// after it asks the keychain.
TEST_F(KeychainReadAhead, TheFirstReadIsTheReadAheadsAndLaterOnesTheKeychains) {
  ASSERT_TRUE(LibsecretStore().write_secret(id_for(key), "session-1").ok());
  LibsecretStore keychain;
  SessionReadAhead ahead(keychain, id_for(key));
  ahead.start();
  EXPECT_EQ(ahead.hint(), SessionHint::unknown);
  ASSERT_TRUE(spin_until([&] { return ahead.hint() != SessionHint::unknown; }));
  EXPECT_EQ(ahead.hint(), SessionHint::stored);

  ASSERT_TRUE(LibsecretStore().remove(id_for(key)).ok());
  const auto first = page_call(ahead, "secure_get", Json{{"key", key}});
  EXPECT_EQ(first->answers, 1) << "answered at once, without the keychain";
  EXPECT_EQ(answered(first), "session-1");
  EXPECT_EQ(answered(page_call(ahead, "secure_get", Json{{"key", key}})), nullptr);
  EXPECT_EQ(ahead.hint(), SessionHint::none);
}

TEST_F(KeychainReadAhead, AReadMadeWhileItRunsWaitsForIt) {
  ASSERT_TRUE(LibsecretStore().write_secret(id_for(key), "session-1").ok());
  LibsecretStore keychain;
  SessionReadAhead ahead(keychain, id_for(key));
  ahead.start();
  const auto first = page_call(ahead, "secure_get", Json{{"key", key}});
  EXPECT_EQ(first->answers, 0);
  EXPECT_EQ(answered(first), "session-1");
  EXPECT_EQ(ahead.hint(), SessionHint::stored);
}

// The page's own writes, made after the read-ahead answered and before anything read it:
// what it read is never handed out.
TEST_F(KeychainReadAhead, ReadsAfterAWriteSeeTheWrite) {
  ASSERT_TRUE(LibsecretStore().write_secret(id_for(key), "session-1").ok());
  LibsecretStore keychain;
  SessionReadAhead ahead(keychain, id_for(key));
  ahead.start();
  ASSERT_TRUE(spin_until([&] { return ahead.hint() != SessionHint::unknown; }));
  const auto write = page_call(ahead, "secure_set", Json{{"key", key}, {"value", "session-2"}});
  EXPECT_EQ(ahead.hint(), SessionHint::unknown);
  EXPECT_EQ(answered(page_call(ahead, "secure_get", Json{{"key", key}})), "session-2");
  EXPECT_EQ(answered(write), nullptr);
  EXPECT_EQ(ahead.hint(), SessionHint::stored);
  EXPECT_EQ(answered(page_call(ahead, "secure_delete", Json{{"key", key}})), nullptr);
  EXPECT_EQ(ahead.hint(), SessionHint::none);
  EXPECT_EQ(answered(page_call(ahead, "secure_get", Json{{"key", key}})), nullptr);
}

// Run with a Secret Service that never answers (with-silent-secret-service.sh): the read-ahead
// meets the silence first, and the page's read behind it does not wait a second limit of its
// own; while the keyring is quiet, reads fail at once.
TEST(SilentKeychainReadAhead, TheReadBehindItWaitsOneLimitOnly) {
  if (!only_when("silent")) GTEST_SKIP() << "needs a Secret Service that never answers";
  constexpr KeychainLimits limits{std::chrono::milliseconds(400), std::chrono::milliseconds(5000)};
  LibsecretStore keychain(limits);
  SessionReadAhead ahead(keychain, id_for(session_key()));
  const auto start = Clock::now();
  ahead.start();
  const auto read = page_call(ahead, "secure_get", Json{{"key", session_key()}});
  ASSERT_TRUE(spin_until([&] { return read->answers > 0; }));
  const auto waited = Clock::now() - start;
  EXPECT_GE(waited, limits.answer_within);
  EXPECT_LT(waited, limits.answer_within * 2);
  const std::string silence =
      "Couldn't access platform secure storage: the Secret Service did not answer within 0.4 "
      "seconds";
  EXPECT_FALSE(read->answer.ok);
  EXPECT_EQ(read->answer.error, silence);
  EXPECT_EQ(ahead.hint(), SessionHint::unknown);

  const auto again_start = Clock::now();
  const auto again = page_call(ahead, "secure_get", Json{{"key", session_key()}});
  ASSERT_TRUE(spin_until([&] { return again->answers > 0; }));
  EXPECT_LT(Clock::now() - again_start, std::chrono::milliseconds(200));
  EXPECT_EQ(again->answer.error, silence);
}

}  // namespace
