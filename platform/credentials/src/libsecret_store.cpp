#include "keldrin/credentials/libsecret_store.hpp"

#include <libsecret/secret.h>

#include <chrono>
#include <cstdio>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <variant>

namespace keldrin::credentials {
namespace {

template <class T>
struct GObjectDeleter {
  void operator()(T* p) const { g_object_unref(p); }
};
template <class T>
using GObjectPtr = std::unique_ptr<T, GObjectDeleter<T>>;

struct HashTableDeleter {
  void operator()(GHashTable* t) const { g_hash_table_unref(t); }
};
using HashTablePtr = std::unique_ptr<GHashTable, HashTableDeleter>;

struct SecretValueDeleter {
  void operator()(SecretValue* v) const { secret_value_unref(v); }
};
using SecretValuePtr = std::unique_ptr<SecretValue, SecretValueDeleter>;

struct ItemListDeleter {
  void operator()(GList* l) const { g_list_free_full(l, g_object_unref); }
};
using ItemListPtr = std::unique_ptr<GList, ItemListDeleter>;

// Collects a GError from a libsecret call and frees it whatever happens.
class ErrorSlot final {
 public:
  GError** out() { return &raw_; }
  ~ErrorSlot() {
    if (raw_) g_error_free(raw_);
  }
  ErrorSlot() = default;
  ErrorSlot(const ErrorSlot&) = delete;
  ErrorSlot& operator=(const ErrorSlot&) = delete;
  [[nodiscard]] const GError* get() const { return raw_; }

 private:
  GError* raw_ = nullptr;
};

// Transport trouble and a locked keyring mean the store cannot be reached right now;
// everything else is a failure of the store itself.
bool is_access_problem(const GError* e) {
  if (e->domain == SECRET_ERROR) return e->code == SECRET_ERROR_IS_LOCKED;
  if (e->domain == G_IO_ERROR) return e->code != G_IO_ERROR_INVALID_DATA;
  if (e->domain == G_DBUS_ERROR) {
    switch (e->code) {
      case G_DBUS_ERROR_SERVICE_UNKNOWN:
      case G_DBUS_ERROR_NAME_HAS_NO_OWNER:
      case G_DBUS_ERROR_NO_REPLY:
      case G_DBUS_ERROR_IO_ERROR:
      case G_DBUS_ERROR_BAD_ADDRESS:
      case G_DBUS_ERROR_NO_SERVER:
      case G_DBUS_ERROR_NO_NETWORK:
      case G_DBUS_ERROR_DISCONNECTED:
      case G_DBUS_ERROR_TIMEOUT:
      case G_DBUS_ERROR_TIMED_OUT:
      case G_DBUS_ERROR_FILE_NOT_FOUND:
      case G_DBUS_ERROR_ACCESS_DENIED:
      case G_DBUS_ERROR_AUTH_FAILED:
      case G_DBUS_ERROR_LIMITS_EXCEEDED:
      case G_DBUS_ERROR_SPAWN_EXEC_FAILED:
      case G_DBUS_ERROR_SPAWN_FORK_FAILED:
      case G_DBUS_ERROR_SPAWN_CHILD_EXITED:
      case G_DBUS_ERROR_SPAWN_CHILD_SIGNALED:
      case G_DBUS_ERROR_SPAWN_FAILED:
      case G_DBUS_ERROR_SPAWN_SERVICE_INVALID:
      case G_DBUS_ERROR_SPAWN_SERVICE_NOT_FOUND:
      case G_DBUS_ERROR_SPAWN_PERMISSIONS_INVALID:
      case G_DBUS_ERROR_SPAWN_FILE_INVALID:
      case G_DBUS_ERROR_SPAWN_NO_MEMORY:
        return true;
      default:
        return false;
    }
  }
  return false;
}

StoreError from_gerror(const GError* e) {
  std::string message = e->message ? e->message : "";
  if (message.empty()) message = "error code " + std::to_string(e->code);
  return {is_access_problem(e) ? ErrorKind::no_storage_access : ErrorKind::platform_failure,
          std::move(message),
          {}};
}

StoreError access_error(std::string message) {
  return {ErrorKind::no_storage_access, std::move(message), {}};
}

// Secret Service attributes are NUL-terminated strings: a key holding U+0000 would be cut
// short and land on another key's item, so it is refused instead.
std::optional<StoreError> unstorable(const EntryId& id) {
  if (id.account.find('\0') == std::string::npos) return std::nullopt;
  return StoreError{ErrorKind::platform_failure,
                    "the key contains a NUL character, which the Secret Service cannot store",
                    {}};
}

HashTablePtr attributes_of(const EntryId& id) {
  HashTablePtr attrs(g_hash_table_new(g_str_hash, g_str_equal));
  // The table borrows the strings of `id`, which outlives every use of it.
  g_hash_table_insert(attrs.get(), const_cast<char*>("service"),
                      const_cast<char*>(id.service.c_str()));
  g_hash_table_insert(attrs.get(), const_cast<char*>("account"),
                      const_cast<char*>(id.account.c_str()));
  return attrs;
}

using Clock = std::chrono::steady_clock;

}  // namespace

struct LibsecretStore::State {
  KeychainLimits limits;
  GObjectPtr<SecretService> service;
  GObjectPtr<SecretCollection> collection;
  std::optional<Clock::time_point> silent_since;
  // The asynchronous calls run one at a time, in the order they were made, so that a read
  // sent after a write sees it, as it would if each call waited for the keychain.
  bool busy = false;
  std::deque<std::function<void()>> waiting;

  explicit State(KeychainLimits l) : limits(l) {}

  void next() {
    busy = false;
    if (waiting.empty()) return;
    auto start = std::move(waiting.front());
    waiting.pop_front();
    busy = true;
    start();
  }

  // After a failure the next call starts from a fresh collection: the keyring may have been
  // replaced, relocked or restarted meanwhile.
  void forget_collection() { collection.reset(); }
};

namespace {

using State = LibsecretStore::State;

enum class Kind { read, write, remove };

// One call to the Secret Service, from opening the collection to its answer, as a chain
// of libsecret's asynchronous steps. Each step holds the call alive; the first outcome
// (the answer or the time limit) is the one the caller gets.
class Call final : public std::enable_shared_from_this<Call> {
 public:
  using ReadReply = StoreReply<std::string>;
  using DoneReply = StoreReply<Unit>;

  Call(std::shared_ptr<State> state, Kind kind, EntryId id, std::string secret,
       std::variant<ReadReply, DoneReply> reply)
      : state_(std::move(state)),
        kind_(kind),
        id_(std::move(id)),
        secret_(std::move(secret)),
        reply_(std::move(reply)),
        cancellable_(g_cancellable_new()) {}

  Call(const Call&) = delete;
  Call& operator=(const Call&) = delete;
  ~Call() { stop_timer(); }

  // Waits for the calls made before it, then starts.
  void start_in_turn() {
    in_turn_ = true;
    if (state_->busy) {
      state_->waiting.push_back([self = shared_from_this()] { self->start(); });
      return;
    }
    state_->busy = true;
    start();
  }

  void start() {
    if (auto error = unstorable(id_)) return fail(std::move(*error), false);
    if (state_->silent_since &&
        Clock::now() - *state_->silent_since < state_->limits.quiet_after_silence) {
      return fail(silence(), false);
    }
    start_timer();
    if (state_->collection) return search();
    if (state_->service) return open_collection();
    secret_service_get(SECRET_SERVICE_NONE, cancellable_.get(), &Call::on_service, hold());
  }

 private:
  // user_data for a libsecret callback: keeps the call alive until the callback has run.
  gpointer hold() { return new std::shared_ptr<Call>(shared_from_this()); }
  static std::shared_ptr<Call> release(gpointer data) {
    std::unique_ptr<std::shared_ptr<Call>> held(static_cast<std::shared_ptr<Call>*>(data));
    return *held;
  }

  StoreError silence() const {
    const auto seconds =
        std::chrono::duration_cast<std::chrono::duration<double>>(state_->limits.answer_within);
    char text[96];
    std::snprintf(text, sizeof text, "the Secret Service did not answer within %g seconds",
                  seconds.count());
    return access_error(text);
  }

  void start_timer() {
    timer_ = g_timeout_source_new(static_cast<guint>(state_->limits.answer_within.count()));
    g_source_set_callback(
        timer_,
        +[](gpointer data) -> gboolean {
          const auto kept = static_cast<Call*>(data)->shared_from_this();
          auto& self = *kept;
          // The keyring may be waiting on a prompt nobody can answer; stop waiting for it.
          self.state_->silent_since = Clock::now();
          self.state_->forget_collection();
          g_cancellable_cancel(self.cancellable_.get());
          self.fail(self.silence(), false);
          return G_SOURCE_REMOVE;
        },
        this, nullptr);
    g_source_attach(timer_, g_main_context_get_thread_default());
  }

  void stop_timer() {
    if (timer_ == nullptr) return;
    g_source_destroy(timer_);
    g_source_unref(timer_);
    timer_ = nullptr;
  }

  bool answered() const { return answered_; }

  void fail(StoreError error, bool forget) {
    if (answered_) return;
    if (forget) state_->forget_collection();
    finish_with(std::move(error));
  }

  void fail(const GError* error) { fail(from_gerror(error), true); }

  template <class V>
  void finish_with(V outcome) {
    answered_ = true;
    stop_timer();
    reply(std::move(outcome));
    if (in_turn_) state_->next();
  }

  template <class V>
  void reply(V outcome) {
    auto reply = std::move(reply_);
    if (auto* read = std::get_if<ReadReply>(&reply)) {
      if constexpr (std::is_same_v<V, StoreError>) {
        (*read)(StoreResult<std::string>::failure(std::move(outcome)));
      } else if constexpr (std::is_same_v<V, std::string>) {
        (*read)(std::move(outcome));
      }
    } else if (auto* done = std::get_if<DoneReply>(&reply)) {
      if constexpr (std::is_same_v<V, StoreError>) {
        (*done)(StoreResult<Unit>::failure(std::move(outcome)));
      } else if constexpr (std::is_same_v<V, Unit>) {
        (*done)(Unit{});
      }
    }
  }

  // An answer from the Secret Service: it is listening again.
  void heard() { state_->silent_since.reset(); }

  static void on_service(GObject*, GAsyncResult* result, gpointer data) {
    auto self = release(data);
    ErrorSlot error;
    GObjectPtr<SecretService> service(secret_service_get_finish(result, error.out()));
    if (self->answered()) return;
    if (!service) return self->fail(error.get());
    self->state_->service = std::move(service);
    self->open_collection();
  }

  void open_collection() {
    secret_collection_for_alias(state_->service.get(), SECRET_COLLECTION_DEFAULT,
                                SECRET_COLLECTION_NONE, cancellable_.get(), &Call::on_collection,
                                hold());
  }

  static void on_collection(GObject*, GAsyncResult* result, gpointer data) {
    auto self = release(data);
    ErrorSlot error;
    GObjectPtr<SecretCollection> collection(
        secret_collection_for_alias_finish(result, error.out()));
    if (self->answered()) return;
    if (error.get()) return self->fail(error.get());
    self->heard();
    if (!collection) {
      return self->fail(access_error("the Secret Service has no default keyring"), true);
    }
    self->state_->collection = std::move(collection);
    self->search();
  }

  void search() {
    if (secret_collection_get_locked(state_->collection.get())) {
      return fail(access_error("the default keyring is locked"), true);
    }
    const auto flags = kind_ == Kind::read     ? SECRET_SEARCH_LOAD_SECRETS
                       : kind_ == Kind::remove ? SECRET_SEARCH_ALL
                                               : SECRET_SEARCH_NONE;
    const auto attrs = attributes_of(id_);
    secret_collection_search(state_->collection.get(), nullptr, attrs.get(), flags,
                             cancellable_.get(), &Call::on_search, hold());
  }

  static void on_search(GObject* source, GAsyncResult* result, gpointer data) {
    auto self = release(data);
    ErrorSlot error;
    ItemListPtr items(
        secret_collection_search_finish(SECRET_COLLECTION(source), result, error.out()));
    if (self->answered()) return;
    if (error.get()) return self->fail(error.get());
    self->heard();
    switch (self->kind_) {
      case Kind::read:
        return self->read(std::move(items));
      case Kind::write:
        return self->write(std::move(items));
      case Kind::remove:
        self->doomed_ = std::move(items);
        self->next_ = self->doomed_.get();
        if (self->next_ == nullptr) return self->fail({ErrorKind::no_entry, {}, {}}, false);
        return self->delete_next();
    }
  }

  void read(ItemListPtr items) {
    if (!items) return fail({ErrorKind::no_entry, {}, {}}, false);
    auto* item = static_cast<SecretItem*>(items->data);
    if (secret_item_get_locked(item)) return fail(access_error("the stored item is locked"), true);
    SecretValuePtr value(secret_item_get_secret(item));
    if (!value) return fail(access_error("the stored item's secret could not be read"), true);
    gsize length = 0;
    const gchar* bytes = secret_value_get(value.get(), &length);
    finish_with(std::string(bytes, length));
  }

  void write(ItemListPtr items) {
    SecretValuePtr value(
        secret_value_new(secret_.data(), static_cast<gssize>(secret_.size()), "text/plain"));
    if (items) {
      secret_item_set_secret(static_cast<SecretItem*>(items->data), value.get(), cancellable_.get(),
                             &Call::on_written, hold());
      return;
    }
    const auto attrs = attributes_of(id_);
    // The label is required by the Secret Service; the key names the item, as the
    // account attribute already does, so it adds nothing that is not stored anyway.
    secret_item_create(state_->collection.get(), nullptr, attrs.get(), id_.account.c_str(),
                       value.get(), SECRET_ITEM_CREATE_NONE, cancellable_.get(), &Call::on_created,
                       hold());
  }

  static void on_written(GObject* source, GAsyncResult* result, gpointer data) {
    auto self = release(data);
    ErrorSlot error;
    const bool ok = secret_item_set_secret_finish(SECRET_ITEM(source), result, error.out());
    if (self->answered()) return;
    if (!ok) return self->fail(error.get());
    self->heard();
    self->finish_with(Unit{});
  }

  static void on_created(GObject*, GAsyncResult* result, gpointer data) {
    auto self = release(data);
    ErrorSlot error;
    GObjectPtr<SecretItem> created(secret_item_create_finish(result, error.out()));
    if (self->answered()) return;
    if (!created) return self->fail(error.get());
    self->heard();
    self->finish_with(Unit{});
  }

  // Another program may have left a second item under the same identity; a delete that
  // left one behind would make the next read find it again.
  void delete_next() {
    if (next_ == nullptr) return finish_with(Unit{});
    auto* item = static_cast<SecretItem*>(next_->data);
    next_ = next_->next;
    secret_item_delete(item, cancellable_.get(), &Call::on_deleted, hold());
  }

  static void on_deleted(GObject* source, GAsyncResult* result, gpointer data) {
    auto self = release(data);
    ErrorSlot error;
    const bool ok = secret_item_delete_finish(SECRET_ITEM(source), result, error.out());
    if (self->answered()) return;
    if (!ok) return self->fail(error.get());
    self->heard();
    self->delete_next();
  }

  std::shared_ptr<State> state_;
  Kind kind_;
  EntryId id_;
  std::string secret_;
  std::variant<ReadReply, DoneReply> reply_;
  GObjectPtr<GCancellable> cancellable_;
  GSource* timer_ = nullptr;
  bool answered_ = false;
  bool in_turn_ = false;  // took a turn of the store's queue, and hands it on when answered
  ItemListPtr doomed_;
  GList* next_ = nullptr;
};

void start(std::shared_ptr<State> state, Kind kind, EntryId id, std::string secret,
           std::variant<Call::ReadReply, Call::DoneReply> reply) {
  std::make_shared<Call>(std::move(state), kind, std::move(id), std::move(secret), std::move(reply))
      ->start_in_turn();
}

// A synchronous call blocks its thread anyway, and cannot wait for asynchronous calls that
// need that thread's loop to finish: it starts at once, on a state of its own.
void start_now(std::shared_ptr<State> state, Kind kind, EntryId id, std::string secret,
               std::variant<Call::ReadReply, Call::DoneReply> reply) {
  std::make_shared<Call>(std::move(state), kind, std::move(id), std::move(secret), std::move(reply))
      ->start();
}

// Runs one call to its end on a main loop of its own, so a synchronous caller gets the same
// answers and the same time limit. Whatever the call opens is bound to that loop, so it gets
// a scratch state that shares only the keyring's silence with the store, and the loop is
// run until what the call left behind has been cleaned up.
template <class T>
StoreResult<T> wait_for(State& shared, Kind kind, const EntryId& id, std::string secret) {
  GMainContext* context = g_main_context_new();
  g_main_context_push_thread_default(context);
  std::optional<StoreResult<T>> outcome;
  {
    auto scratch = std::make_shared<State>(shared.limits);
    scratch->silent_since = shared.silent_since;
    start_now(scratch, kind, id, std::move(secret),
              StoreReply<T>([&outcome](StoreResult<T> r) { outcome.emplace(std::move(r)); }));
    while (!outcome) g_main_context_iteration(context, TRUE);
    shared.silent_since = scratch->silent_since;
  }
  while (g_main_context_iteration(context, FALSE)) {
  }
  g_main_context_pop_thread_default(context);
  g_main_context_unref(context);
  return std::move(*outcome);
}

}  // namespace

LibsecretStore::LibsecretStore(KeychainLimits limits) : state_(std::make_shared<State>(limits)) {}

LibsecretStore::~LibsecretStore() = default;

void LibsecretStore::read_secret_async(const EntryId& id, StoreReply<std::string> reply) {
  start(state_, Kind::read, id, {}, std::move(reply));
}

void LibsecretStore::write_secret_async(const EntryId& id, std::string secret,
                                        StoreReply<Unit> reply) {
  start(state_, Kind::write, id, std::move(secret), std::move(reply));
}

void LibsecretStore::remove_async(const EntryId& id, StoreReply<Unit> reply) {
  start(state_, Kind::remove, id, {}, std::move(reply));
}

StoreResult<std::string> LibsecretStore::read_secret(const EntryId& id) {
  return wait_for<std::string>(*state_, Kind::read, id, {});
}

StoreResult<Unit> LibsecretStore::write_secret(const EntryId& id, std::string_view secret) {
  return wait_for<Unit>(*state_, Kind::write, id, std::string(secret));
}

StoreResult<Unit> LibsecretStore::remove(const EntryId& id) {
  return wait_for<Unit>(*state_, Kind::remove, id, {});
}

}  // namespace keldrin::credentials
