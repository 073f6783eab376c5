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
  return "Platform secure storage failure: " + detail;
}

StoreResult<EntryId> entry(std::string_view service, std::string_view key) {
  if (key.empty()) {
    return StoreResult<EntryId>::failure({ErrorKind::invalid_attribute, "user", "cannot be empty"});
  }
  return EntryId{std::string(service), std::string(key)};
}

StoreResult<std::string> get_password(CredentialStore& store, const EntryId& id) {
  auto secret = store.read_secret(id);
  if (!secret.ok()) return secret;
  if (!is_utf8(secret.value())) {
    return StoreResult<std::string>::failure({ErrorKind::bad_encoding, {}, {}});
  }
  return secret;
}

}  // namespace keldrin::credentials
