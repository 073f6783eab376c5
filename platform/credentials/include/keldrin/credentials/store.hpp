#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "keldrin/base/result.hpp"

namespace keldrin::credentials {

enum class ErrorKind {
  no_entry,           // the store has no item for this identity
  no_storage_access,  // the store is locked, missing or unreachable
  platform_failure,   // any other failure of the store
  bad_encoding,       // the stored data is not UTF-8 text
  invalid_attribute,  // the identity itself is unusable (an empty key)
};

struct StoreError {
  ErrorKind kind;
  // The store's own message (no_storage_access, platform_failure) or, for
  // invalid_attribute, the attribute name and reason. Never carries a secret.
  std::string detail;
  std::string reason;

  // The text the page sees for this failure.
  [[nodiscard]] std::string text() const;
};

// A value or the store's failure, whose kind the commands act on.
template <class T>
using StoreResult = Result<T, StoreError>;
// Where an asynchronous call's outcome goes; called exactly once.
template <class T>
using StoreReply = std::function<void(StoreResult<T>)>;

// Names one stored item. Made fresh for every call.
struct EntryId {
  std::string service;
  std::string account;
};

// The item identity for a key under `service` (the program's bundle identifier), or the
// invalid-attribute failure for an empty key.
StoreResult<EntryId> entry(std::string_view service, std::string_view key);

// One secret per identity, kept by the platform's credential store. Implementations keep
// no copy of any value and no list of keys: every call goes to the store.
class CredentialStore {
 public:
  virtual ~CredentialStore() = default;
  CredentialStore() = default;
  CredentialStore(const CredentialStore&) = delete;
  CredentialStore& operator=(const CredentialStore&) = delete;

  // The raw secret bytes, or no_entry when there is no item.
  virtual StoreResult<std::string> read_secret(const EntryId& id) = 0;
  // Replaces the secret of an existing item (attributes untouched) or adds a new item.
  virtual StoreResult<Unit> write_secret(const EntryId& id, std::string_view secret) = 0;
  // Removes the item, or fails with no_entry when there is none.
  virtual StoreResult<Unit> remove(const EntryId& id) = 0;

  // The same three, answered through `reply`. A store in this process answers before the
  // call returns; one that waits on another process answers later from the thread's main
  // loop and leaves the loop running meanwhile.
  virtual void read_secret_async(const EntryId& id, StoreReply<std::string> reply) {
    reply(read_secret(id));
  }
  virtual void write_secret_async(const EntryId& id, std::string secret, StoreReply<Unit> reply) {
    reply(write_secret(id, secret));
  }
  virtual void remove_async(const EntryId& id, StoreReply<Unit> reply) { reply(remove(id)); }
};

// The secret as text: bad_encoding when the stored bytes are not UTF-8.
StoreResult<std::string> get_password(CredentialStore& store, const EntryId& id);
void get_password_async(CredentialStore& store, const EntryId& id, StoreReply<std::string> reply);

}  // namespace keldrin::credentials
