// The credential store against a real Secret Service (gnome-keyring in a private
// session bus), and without one.
#include <gtest/gtest.h>
#include <libsecret/secret.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <thread>

#include "keldrin/credentials/libsecret_store.hpp"
#include "plant.hpp"

namespace {

using namespace keldrin::credentials;
using keldrin::testing::kService;
using namespace std::string_literals;

template <class T>
struct Unref {
  void operator()(T* p) const { g_object_unref(p); }
};

struct ListFree {
  void operator()(GList* l) const { g_list_free_full(l, g_object_unref); }
};

// Cases that need a session of their own run only when the test's runner set it up.
bool only_when(std::string_view setup) {
  const char* env = std::getenv("KELDRIN_KEYCHAIN_SETUP");
  return env && setup == env;
}

EntryId id_for(const std::string& key) {
  return entry(kService, key).value();
}

// Every item under our service name with this account, as the Secret Service sees it.
std::vector<std::map<std::string, std::string>> items_of(const std::string& account) {
  GError* error = nullptr;
  std::unique_ptr<SecretService, Unref<SecretService>> service(
      secret_service_get_sync(SECRET_SERVICE_LOAD_COLLECTIONS, nullptr, &error));
  EXPECT_TRUE(service) << (error ? error->message : "");
  if (error) g_error_free(error);
  std::unique_ptr<GHashTable, decltype(&g_hash_table_unref)> attrs(
      g_hash_table_new(g_str_hash, g_str_equal), &g_hash_table_unref);
  g_hash_table_insert(attrs.get(), const_cast<char*>("service"),
                      const_cast<char*>(kService.data()));
  g_hash_table_insert(attrs.get(), const_cast<char*>("account"),
                      const_cast<char*>(account.c_str()));
  std::unique_ptr<GList, ListFree> found(secret_service_search_sync(
      service.get(), nullptr, attrs.get(), SECRET_SEARCH_ALL, nullptr, nullptr));
  std::vector<std::map<std::string, std::string>> out;
  for (GList* node = found.get(); node; node = node->next) {
    std::unique_ptr<GHashTable, decltype(&g_hash_table_unref)> item_attrs(
        secret_item_get_attributes(static_cast<SecretItem*>(node->data)), &g_hash_table_unref);
    std::map<std::string, std::string> m;
    GHashTableIter it;
    gpointer k = nullptr;
    gpointer v = nullptr;
    g_hash_table_iter_init(&it, item_attrs.get());
    while (g_hash_table_iter_next(&it, &k, &v)) {
      m[static_cast<const char*>(k)] = static_cast<const char*>(v);
    }
    out.push_back(std::move(m));
  }
  return out;
}

void plant(const std::string& account, const std::string& bytes) {
  ASSERT_EQ(keldrin::testing::plant_foreign_item(account, bytes), "");
}

TEST(SecretService, ReadWriteDelete) {
  LibsecretStore store;
  const auto id = id_for("rw-" + std::to_string(::getpid()));
  EXPECT_EQ(store.read_secret(id).error().kind, ErrorKind::no_entry);
  ASSERT_TRUE(store.write_secret(id, "first").ok());
  ASSERT_TRUE(store.write_secret(id, "second").ok());
  EXPECT_EQ(get_password(store, id).value(), "second");

  // One item, carrying nothing but its identity. gnome-keyring reports an item created
  // without a schema as of its generic type once it has saved it; that is the keyring's
  // own bookkeeping, not something this store sends.
  auto items = items_of(id.account);
  ASSERT_EQ(items.size(), 1u);
  if (const auto it = items[0].find("xdg:schema");
      it != items[0].end() && it->second == "org.freedesktop.Secret.Generic") {
    items[0].erase(it);
  }
  EXPECT_EQ(items[0], (std::map<std::string, std::string>{{"service", std::string(kService)},
                                                          {"account", id.account}}));

  ASSERT_TRUE(store.write_secret(id, "").ok());
  EXPECT_EQ(get_password(store, id).value(), "");

  ASSERT_TRUE(store.remove(id).ok());
  EXPECT_EQ(store.remove(id).error().kind, ErrorKind::no_entry);
  EXPECT_EQ(store.read_secret(id).error().kind, ErrorKind::no_entry);
  EXPECT_TRUE(items_of(id.account).empty());
}

TEST(SecretService, BytesRoundTripUnchanged) {
  LibsecretStore store;
  // Composed and decomposed forms stay distinct: nothing is normalised.
  const std::string keys[] = {"caf\xC3\xA9-" + std::to_string(::getpid()),
                              "cafe\xCC\x81-" + std::to_string(::getpid())};
  const std::string value = "🔑 \0 \u2028 \"quoted\" \\ "s + std::string(4096, 'x');
  ASSERT_TRUE(store.write_secret(id_for(keys[0]), value).ok());
  ASSERT_TRUE(store.write_secret(id_for(keys[1]), "other").ok());
  EXPECT_EQ(get_password(store, id_for(keys[0])).value(), value);
  EXPECT_EQ(get_password(store, id_for(keys[1])).value(), "other");
  for (const auto& k : keys) ASSERT_TRUE(store.remove(id_for(k)).ok());
}

TEST(SecretService, KeyWithNulIsRefusedRatherThanCutShort) {
  LibsecretStore store;
  const auto prefix = "nul-" + std::to_string(::getpid());
  const auto id = id_for(prefix + "\0rest"s);
  for (const auto& error : {store.write_secret(id, "v").error(), store.read_secret(id).error(),
                            store.remove(id).error()}) {
    EXPECT_EQ(error.kind, ErrorKind::platform_failure);
  }
  EXPECT_TRUE(items_of(prefix).empty());
}

TEST(SecretService, ForeignBinaryItemIsRefusedButDeletable) {
  LibsecretStore store;
  const auto id = id_for("binary-" + std::to_string(::getpid()));
  plant(id.account, "\xff\xfe\x00\x80"s);
  EXPECT_EQ(get_password(store, id).error().kind, ErrorKind::bad_encoding);
  EXPECT_EQ(store.read_secret(id).value(), "\xff\xfe\x00\x80"s);
  ASSERT_TRUE(store.remove(id).ok());
  EXPECT_TRUE(items_of(id.account).empty());
}

TEST(SecretService, DeleteRemovesEveryCopyOfAnIdentity) {
  LibsecretStore store;
  const auto id = id_for("twice-" + std::to_string(::getpid()));
  ASSERT_TRUE(store.write_secret(id, "ours").ok());
  plant(id.account, "theirs");
  EXPECT_EQ(items_of(id.account).size(), 2u);
  ASSERT_TRUE(store.remove(id).ok());
  EXPECT_EQ(store.read_secret(id).error().kind, ErrorKind::no_entry);
}

// Run with a session bus that has no Secret Service, or no session bus at all: every
// call answers the no-access outcome promptly instead of waiting.
TEST(NoSecretService, AnswersNoStorageAccess) {
  if (!only_when("unreachable")) GTEST_SKIP() << "needs a session without a Secret Service";
  LibsecretStore store;
  const auto id = id_for("unreachable");
  const auto read = store.read_secret(id);
  const auto written = store.write_secret(id, "v");
  const auto removed = store.remove(id);
  for (const auto* error : {&read.error(), &written.error(), &removed.error()}) {
    EXPECT_EQ(error->kind, ErrorKind::no_storage_access) << error->text();
    EXPECT_TRUE(error->text().starts_with("Couldn't access platform secure storage: "));
    EXPECT_GT(error->detail.size(), 0u);
  }
}

// Run in a throw-away keyring only: locks the default collection, which cannot be
// unlocked again without a person at a prompt.
TEST(LockedKeyring, AnswersNoStorageAccessWithoutPrompting) {
  if (!only_when("locked")) GTEST_SKIP() << "needs a throw-away keyring";
  LibsecretStore store;
  const auto id = id_for("locked");
  ASSERT_TRUE(store.write_secret(id, "v").ok());
  GError* error = nullptr;
  std::unique_ptr<SecretService, Unref<SecretService>> service(
      secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, &error));
  ASSERT_TRUE(service);
  std::unique_ptr<SecretCollection, Unref<SecretCollection>> collection(
      secret_collection_for_alias_sync(service.get(), SECRET_COLLECTION_DEFAULT,
                                       SECRET_COLLECTION_NONE, nullptr, &error));
  ASSERT_TRUE(collection);
  GList* objects = g_list_append(nullptr, collection.get());
  secret_service_lock_sync(service.get(), objects, nullptr, nullptr, &error);
  g_list_free(objects);
  ASSERT_EQ(error, nullptr) << error->message;

  const auto read = store.read_secret(id);
  const auto written = store.write_secret(id, "w");
  const auto removed = store.remove(id);
  for (const auto* e : {&read.error(), &written.error(), &removed.error()}) {
    EXPECT_EQ(e->kind, ErrorKind::no_storage_access) << e->text();
  }
}

// Run with a Secret Service that never answers (with-silent-secret-service.sh): each call
// gives up after the limit with the no-access outcome; for the quiet time after that, calls
// fail at once; once it has passed they wait again.
class SilentSecretService : public testing::Test {
 protected:
  void SetUp() override {
    if (!only_when("silent")) GTEST_SKIP() << "needs a Secret Service that never answers";
  }

  static constexpr KeychainLimits kLimits{std::chrono::milliseconds(400),
                                          std::chrono::milliseconds(1500)};

  template <class Call>
  static std::chrono::milliseconds timed(Call call) {
    const auto start = std::chrono::steady_clock::now();
    call();
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                 start);
  }

  static void expect_silence(const StoreError& error) {
    EXPECT_EQ(error.kind, ErrorKind::no_storage_access);
    EXPECT_EQ(error.text(),
              "Couldn't access platform secure storage: the Secret Service did not answer within "
              "0.4 seconds");
  }
};

TEST_F(SilentSecretService, EachCallGivesUpAtTheLimitThenFailsAtOnceForAWhile) {
  LibsecretStore store(kLimits);
  const auto id = id_for("silent");
  struct Case {
    const char* name;
    std::function<StoreError()> call;
  };
  const Case cases[] = {
      {"read", [&] { return store.read_secret(id).error(); }},
      {"write", [&] { return store.write_secret(id, "v").error(); }},
      {"remove", [&] { return store.remove(id).error(); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::optional<StoreError> error;
    const auto waited = timed([&] { error = c.call(); });
    expect_silence(*error);
    // Gave up at the limit rather than at D-Bus's own time-out (25 s); the upper bound leaves
    // room for a busy machine.
    EXPECT_GE(waited, kLimits.answer_within);
    EXPECT_LT(waited, kLimits.answer_within + std::chrono::seconds(10));
    // The keyring has just said nothing: the next calls do not wait for it again (a call that
    // waited would take the whole limit).
    for (const auto& again : cases) {
      const auto quick = timed([&] { expect_silence(again.call()); });
      EXPECT_LT(quick, kLimits.answer_within) << again.name;
    }
    std::this_thread::sleep_for(kLimits.quiet_after_silence);
  }
}

TEST_F(SilentSecretService, WaitingLeavesTheMainLoopRunning) {
  LibsecretStore store(kLimits);
  int ticks = 0;
  const guint ticker = g_timeout_add(
      50,
      +[](gpointer count) -> gboolean {
        ++*static_cast<int*>(count);
        return G_SOURCE_CONTINUE;
      },
      &ticks);
  std::optional<StoreResult<std::string>> answer;
  store.read_secret_async(id_for("silent"),
                          [&](StoreResult<std::string> r) { answer.emplace(std::move(r)); });
  EXPECT_FALSE(answer) << "answered before the Secret Service could have";
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!answer && std::chrono::steady_clock::now() < deadline) {
    g_main_context_iteration(nullptr, TRUE);
  }
  g_source_remove(ticker);
  ASSERT_TRUE(answer);
  expect_silence(answer->error());
  // A loop that stood still would tick at most once; a busy machine may coalesce a few ticks.
  EXPECT_GE(ticks, 2) << "the loop stood still while the keyring was waited for";
}

}  // namespace
