#pragma once

#include "keldrin/credentials/store.hpp"

namespace keldrin::credentials {

// The user's default Secret Service collection (the login keyring), standing in for
// the default keychain. One item per identity with exactly the attributes `service` and
// `account`; the secret is the value's bytes. Never unlocks or prompts: a locked
// collection, a missing Secret Service or an unreachable session bus answer
// no_storage_access at once instead of waiting on a user who is not there.
class LibsecretStore final : public CredentialStore {
 public:
  StoreResult<std::string> read_secret(const EntryId& id) override;
  StoreResult<Unit> write_secret(const EntryId& id, std::string_view secret) override;
  StoreResult<Unit> remove(const EntryId& id) override;
};

}  // namespace keldrin::credentials
