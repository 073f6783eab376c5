#include "keldrin/credentials/libsecret_store.hpp"

#include <libsecret/secret.h>

#include <memory>
#include <optional>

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
class ErrorSlot {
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

// The user's default collection, unlocked; never prompts to unlock it.
StoreResult<GObjectPtr<SecretCollection>> default_collection() {
  using R = StoreResult<GObjectPtr<SecretCollection>>;
  ErrorSlot error;
  GObjectPtr<SecretService> service(
      secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, error.out()));
  if (!service) return R::failure(from_gerror(error.get()));
  GObjectPtr<SecretCollection> collection(secret_collection_for_alias_sync(
      service.get(), SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, error.out()));
  if (error.get()) return R::failure(from_gerror(error.get()));
  if (!collection) return R::failure(access_error("the Secret Service has no default keyring"));
  if (secret_collection_get_locked(collection.get())) {
    return R::failure(access_error("the default keyring is locked"));
  }
  return collection;
}

// The items (the first, or with SECRET_SEARCH_ALL every one) with exactly this identity in the
// default collection, or no_entry.
StoreResult<ItemListPtr> find_items(const EntryId& id, SecretSearchFlags flags) {
  using R = StoreResult<ItemListPtr>;
  if (auto error = unstorable(id)) return R::failure(std::move(*error));
  auto collection = default_collection();
  if (!collection.ok()) return R::failure(collection.error());
  const auto attrs = attributes_of(id);
  ErrorSlot error;
  ItemListPtr items(secret_collection_search_sync(collection.value().get(), nullptr, attrs.get(),
                                                  flags, nullptr, error.out()));
  if (error.get()) return R::failure(from_gerror(error.get()));
  if (!items) return R::failure({ErrorKind::no_entry, {}, {}});
  return items;
}

StoreResult<GObjectPtr<SecretItem>> find_item(const EntryId& id, bool load_secret) {
  using R = StoreResult<GObjectPtr<SecretItem>>;
  auto items = find_items(id, load_secret ? SECRET_SEARCH_LOAD_SECRETS : SECRET_SEARCH_NONE);
  if (!items.ok()) return R::failure(items.error());
  auto* first = static_cast<SecretItem*>(items.value()->data);
  return GObjectPtr<SecretItem>(static_cast<SecretItem*>(g_object_ref(first)));
}

}  // namespace

StoreResult<std::string> LibsecretStore::read_secret(const EntryId& id) {
  using R = StoreResult<std::string>;
  auto item = find_item(id, true);
  if (!item.ok()) return R::failure(item.error());
  if (secret_item_get_locked(item.value().get())) {
    return R::failure(access_error("the stored item is locked"));
  }
  SecretValuePtr value(secret_item_get_secret(item.value().get()));
  if (!value) return R::failure(access_error("the stored item's secret could not be read"));
  gsize length = 0;
  const gchar* bytes = secret_value_get(value.get(), &length);
  return std::string(bytes, length);
}

StoreResult<Unit> LibsecretStore::write_secret(const EntryId& id, std::string_view secret) {
  using R = StoreResult<Unit>;
  SecretValuePtr value(
      secret_value_new(secret.data(), static_cast<gssize>(secret.size()), "text/plain"));
  ErrorSlot error;
  auto item = find_item(id, false);
  if (item.ok()) {
    if (!secret_item_set_secret_sync(item.value().get(), value.get(), nullptr, error.out())) {
      return R::failure(from_gerror(error.get()));
    }
    return Unit{};
  }
  if (item.error().kind != ErrorKind::no_entry) return R::failure(item.error());
  auto collection = default_collection();
  if (!collection.ok()) return R::failure(collection.error());
  const auto attrs = attributes_of(id);
  // The label is required by the Secret Service; the key names the item, as the
  // account attribute already does, so it adds nothing that is not stored anyway.
  GObjectPtr<SecretItem> created(
      secret_item_create_sync(collection.value().get(), nullptr, attrs.get(), id.account.c_str(),
                              value.get(), SECRET_ITEM_CREATE_NONE, nullptr, error.out()));
  if (!created) return R::failure(from_gerror(error.get()));
  return Unit{};
}

StoreResult<Unit> LibsecretStore::remove(const EntryId& id) {
  using R = StoreResult<Unit>;
  auto items = find_items(id, SECRET_SEARCH_ALL);
  if (!items.ok()) return R::failure(items.error());
  // Another program may have left a second item under the same identity; a delete
  // that left one behind would make the next read find it again.
  for (GList* node = items.value().get(); node; node = node->next) {
    ErrorSlot error;
    if (!secret_item_delete_sync(static_cast<SecretItem*>(node->data), nullptr, error.out())) {
      return R::failure(from_gerror(error.get()));
    }
  }
  return Unit{};
}

}  // namespace keldrin::credentials
