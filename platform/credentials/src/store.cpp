/*
 * Builds entry ids, words store errors and turns the raw bytes a store returns into checked text.
 * The direct and the callback read both pass their result through as_text, so they report bad
 * encoding alike.
 */
#include "keldrin/credentials/store.hpp"

#include "keldrin/base/text.hpp"

namespace keldrin::credentials {

std::string StoreError::text() const {
  switch (kind) {
    case ErrorKind::no_entry:
      return "No matching entry found in secure storage";
    case ErrorKind::no_storage_access:
      return "Couldn't access platform secure storage: " + detail;
    case ErrorKind::platform_failure:
      return "Platform secure storage failure: " + detail;
    case ErrorKind::bad_encoding:
      return "Data is not UTF-8 encoded";
    case ErrorKind::invalid_attribute:
      return "Attribute " + detail + " is invalid: " + reason;
  }
  // Reached only when kind matches no case above.
  return "Platform secure storage failure: " + detail;
}

StoreResult<EntryId> entry(std::string_view service, std::string_view key) {
  // An empty key reads, through text(), as "Attribute user is invalid: cannot be empty".
  if (key.empty()) {
    return StoreResult<EntryId>::failure({ErrorKind::invalid_attribute, "user", "cannot be empty"});
  }
  return EntryId{std::string(service), std::string(key)};
}

namespace {

StoreResult<std::string> as_text(StoreResult<std::string> secret) {
  // A store failure passes through unchanged, and value() is read only after this check.
  if (!secret.ok()) return secret;
  if (!is_utf8(secret.value())) {
    return StoreResult<std::string>::failure({ErrorKind::bad_encoding, {}, {}});
  }
  return secret;
}

}  // namespace

StoreResult<std::string> get_password(CredentialStore& store, const EntryId& id) {
  return as_text(store.read_secret(id));
}

void get_password_async(CredentialStore& store, const EntryId& id, StoreReply<std::string> reply) {
  // The callback owns reply, so it still exists if the store answers after this function has
  // returned.
  store.read_secret_async(id, [reply = std::move(reply)](StoreResult<std::string> secret) {
    reply(as_text(std::move(secret)));
  });
}

}  // namespace keldrin::credentials
