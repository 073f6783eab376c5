#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "keldrin/credentials/store.hpp"

namespace keldrin {

// What the shell can tell a page about its stored session before the page asks for it.
enum class SessionHint {
  unknown,  // not read yet, the read failed, or a write to it has not answered
  stored,   // the keychain holds an item for the session key
  none,     // it holds none
};

// The hint as the page reads it: "unknown", "stored" or "none".
std::string_view hint_word(SessionHint hint);

// A credential store over another that reads one item, the page's session, ahead of the
// page: the web view takes far longer to start than the keychain takes to answer, so the
// page's first read of it is answered from that read instead of waiting for a keychain
// round trip of its own. Every other call, and every later read, goes to the store.
//
// Rules, all on the calling thread:
// - The read-ahead answers only the first read of the session (at once if it has answered,
//   when it answers if it is still running), and is then dropped: the value is held only
//   until it is handed out.
// - A write or delete of the session drops a read-ahead no read has claimed, so a read
//   after a write never sees the value from before it.
// - A read-ahead that failed (no Secret Service, a locked keyring, a silence) answers
//   nobody: the read goes to the store as if there had been no read-ahead.
// - The hint is what the last answer about the session said (its value or no item), kept
//   after the value itself is dropped; a write in flight makes it unknown until it answers.
//
// The store must outlive this object and every call made through it.
class SessionReadAhead final : public credentials::CredentialStore {
 public:
  SessionReadAhead(credentials::CredentialStore& store, credentials::EntryId session);

  // Starts the read; later calls do nothing.
  void start();
  [[nodiscard]] SessionHint hint() const;

  credentials::StoreResult<std::string> read_secret(const credentials::EntryId& id) override;
  credentials::StoreResult<Unit> write_secret(const credentials::EntryId& id,
                                              std::string_view secret) override;
  credentials::StoreResult<Unit> remove(const credentials::EntryId& id) override;

  void read_secret_async(const credentials::EntryId& id,
                         credentials::StoreReply<std::string> reply) override;
  void write_secret_async(const credentials::EntryId& id, std::string secret,
                          credentials::StoreReply<Unit> reply) override;
  void remove_async(const credentials::EntryId& id, credentials::StoreReply<Unit> reply) override;

  struct State;

 private:
  // Shared with the store's replies, which may come after this object is gone.
  std::shared_ptr<State> state_;
};

}  // namespace keldrin
