#pragma once

#include <chrono>
#include <memory>

#include "keldrin/credentials/store.hpp"

namespace keldrin::credentials {

// How long the Secret Service is waited for. A keyring that has to ask a person to unlock
// or create it, with no prompt to show, never answers; past `answer_within` a call fails
// as no_storage_access, and for `quiet_after_silence` after that later calls fail the same
// way at once instead of each waiting again.
struct KeychainLimits {
  std::chrono::milliseconds answer_within{3000};
  std::chrono::milliseconds quiet_after_silence{30000};
};

// The user's default Secret Service collection (the login keyring), standing in for
// the default keychain. One item per identity with exactly the attributes `service` and
// `account`; the secret is the value's bytes. Never unlocks or prompts: a locked
// collection, a missing Secret Service or an unreachable session bus answer
// no_storage_access instead of waiting on a user who is not there.
//
// The asynchronous calls run one at a time in the order they were made, answer from the
// calling thread's main loop, and keep the default collection open between calls (opened
// by the first, reopened after a failure). The synchronous calls run the same work on a
// loop of their own and open what they need each time; both share the time limit.
class LibsecretStore final : public CredentialStore {
 public:
  explicit LibsecretStore(KeychainLimits limits = {});
  ~LibsecretStore() override;

  StoreResult<std::string> read_secret(const EntryId& id) override;
  StoreResult<Unit> write_secret(const EntryId& id, std::string_view secret) override;
  StoreResult<Unit> remove(const EntryId& id) override;

  void read_secret_async(const EntryId& id, StoreReply<std::string> reply) override;
  void write_secret_async(const EntryId& id, std::string secret, StoreReply<Unit> reply) override;
  void remove_async(const EntryId& id, StoreReply<Unit> reply) override;

  struct State;

 private:
  // Shared with the calls in flight, which may outlive the store.
  std::shared_ptr<State> state_;
};

}  // namespace keldrin::credentials
