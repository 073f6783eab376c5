/*
 * Serves the first asynchronous read of one keychain entry from a read begun early, and passes
 * other calls on to the wrapped store. The stage moves from idle to running, then to answered or
 * straight to spent, and never goes back. Calls and store replies work on one shared State, so a
 * write can mark a running read stale or drop an answer already held. The hint lives beside the
 * stage and outlasts the value; it reads as unknown while an asynchronous write or removal is
 * pending.
 */
#include "session_read_ahead.hpp"

#include <optional>
#include <utility>

namespace keldrin {

using credentials::CredentialStore;
using credentials::EntryId;
using credentials::ErrorKind;
using credentials::StoreReply;
using credentials::StoreResult;

std::string_view hint_word(SessionHint hint) {
  switch (hint) {
    case SessionHint::stored:
      return "stored";
    case SessionHint::none:
      return "none";
    case SessionHint::unknown:
      break;
  }
  return "unknown";
}

// Must be owned by a shared_ptr, as the constructor arranges: learning() calls shared_from_this()
// so that its callback keeps the state alive until the store replies.
struct SessionReadAhead::State : std::enable_shared_from_this<State> {
  enum class Stage {
    idle,      // not started
    running,   // asked the store, no answer yet
    answered,  // holds an answer for the first read
    spent,     // handed out, dropped or failed: reads go to the store
  };

  CredentialStore& store;
  EntryId session;
  Stage stage = Stage::idle;
  std::optional<StoreResult<std::string>> answer;
  // The first read of the session, made while the read-ahead ran.
  StoreReply<std::string> claimed;
  // A write made while it ran and unclaimed: its answer tells of the keychain before it.
  bool stale = false;
  SessionHint known = SessionHint::unknown;
  // Asynchronous writes and removals of the session not yet answered; synchronous ones are not
  // counted. With two pending, the first reply brings it to 1 and hint() still says unknown.
  int writes_in_flight = 0;

  State(CredentialStore& s, EntryId id) : store(s), session(std::move(id)) {}

  bool is_session(const EntryId& id) const {
    return id.service == session.service && id.account == session.account;
  }

  // A missing entry is a definite answer and may serve the first read; any other error may not.
  static bool usable(const StoreResult<std::string>& read) {
    return read.ok() || read.error().kind == ErrorKind::no_entry;
  }

  // What an answer about the session says of the keychain; a failure says nothing sure.
  void learn_read(const StoreResult<std::string>& read) {
    known = read.ok()                                  ? SessionHint::stored
            : read.error().kind == ErrorKind::no_entry ? SessionHint::none
                                                       : SessionHint::unknown;
  }

  // A read of the session that goes to the store still teaches the hint.
  StoreReply<std::string> learning(StoreReply<std::string> reply) {
    return [self = shared_from_this(), reply = std::move(reply)](StoreResult<std::string> read) {
      // An answer that arrives during a write may predate it, so the hint is left to the write's
      // own reply.
      if (self->writes_in_flight == 0) self->learn_read(read);
      reply(std::move(read));
    };
  }

  void drop_unclaimed() {
    // A claimed read was made before this write, so the older value may still answer it and it is
    // not marked stale.
    if (stage == Stage::running && !claimed) stale = true;
    if (stage == Stage::answered) {
      answer.reset();
      stage = Stage::spent;
    }
  }

  void on_read_ahead(StoreResult<std::string> read) {
    if (!stale) learn_read(read);
    if (claimed) {
      // The reply is taken out and the stage set before it is called, so a read made from inside
      // the reply finds the read-ahead spent and goes to the store.
      auto reply = std::move(claimed);
      stage = Stage::spent;
      if (usable(read)) return reply(std::move(read));
      // The waiting caller does not see the failure of the read-ahead: the store is asked once
      // more, and the result of that second read is passed on whatever it is.
      return store.read_secret_async(session, learning(std::move(reply)));
    }
    // Nobody is waiting here. A stale or failed result is discarded; a value or a definite missing
    // entry is held for the first read.
    if (stale || !usable(read)) {
      stage = Stage::spent;
      return;
    }
    answer.emplace(std::move(read));
    stage = Stage::answered;
  }
};

namespace {

// After a failed write it is not certain what the keychain holds, so the old hint is not kept.
SessionHint after_write(const StoreResult<Unit>& written) {
  return written.ok() ? SessionHint::stored : SessionHint::unknown;
}

// Removing an entry that was not there leaves the same state as removing one that was, so both
// give none.
SessionHint after_remove(const StoreResult<Unit>& removed) {
  return removed.ok() || removed.error().kind == ErrorKind::no_entry ? SessionHint::none
                                                                     : SessionHint::unknown;
}

}  // namespace

SessionReadAhead::SessionReadAhead(CredentialStore& store, EntryId session)
    : state_(std::make_shared<State>(store, std::move(session))) {}

void SessionReadAhead::start() {
  if (state_->stage != State::Stage::idle) return;
  // Set before the store is called: a store that replies from inside the call moves the stage on,
  // and setting it afterwards would put it back to running.
  state_->stage = State::Stage::running;
  state_->store.read_secret_async(state_->session, [state = state_](StoreResult<std::string> r) {
    state->on_read_ahead(std::move(r));
  });
}

SessionHint SessionReadAhead::hint() const {
  return state_->writes_in_flight > 0 ? SessionHint::unknown : state_->known;
}

void SessionReadAhead::read_secret_async(const EntryId& id, StoreReply<std::string> reply) {
  auto& state = *state_;
  if (!state.is_session(id)) return state.store.read_secret_async(id, std::move(reply));
  // One read at most can claim the running read-ahead. A second one, or one made after a write
  // marked it stale, asks the store itself.
  if (state.stage == State::Stage::running && !state.claimed && !state.stale) {
    state.claimed = std::move(reply);
    return;
  }
  if (state.stage == State::Stage::answered) {
    // The answer is moved to a local and the stage set to spent before the reply runs, since the
    // reply may call back into this object.
    auto answer = std::move(*state.answer);
    state.answer.reset();
    state.stage = State::Stage::spent;
    return reply(std::move(answer));
  }
  state.store.read_secret_async(id, state.learning(std::move(reply)));
}

void SessionReadAhead::write_secret_async(const EntryId& id, std::string secret,
                                          StoreReply<Unit> reply) {
  if (!state_->is_session(id)) {
    return state_->store.write_secret_async(id, std::move(secret), std::move(reply));
  }
  state_->drop_unclaimed();
  // Raised before the store is called, because the reply may come from inside the call and lower
  // it again.
  ++state_->writes_in_flight;
  state_->store.write_secret_async(id, std::move(secret),
                                   [state = state_, reply = std::move(reply)](StoreResult<Unit> r) {
                                     --state->writes_in_flight;
                                     state->known = after_write(r);
                                     reply(std::move(r));
                                   });
}

void SessionReadAhead::remove_async(const EntryId& id, StoreReply<Unit> reply) {
  if (!state_->is_session(id)) return state_->store.remove_async(id, std::move(reply));
  state_->drop_unclaimed();
  ++state_->writes_in_flight;
  state_->store.remove_async(id, [state = state_, reply = std::move(reply)](StoreResult<Unit> r) {
    // Count and hint are both settled before the caller's reply runs, so hint() asked from there
    // already reflects this removal unless another write is pending.
    --state->writes_in_flight;
    state->known = after_remove(r);
    reply(std::move(r));
  });
}

// The synchronous calls (tests and benchmarks) go straight to the store; a write or delete
// still drops the read-ahead, so no later read sees the value from before it.
StoreResult<std::string> SessionReadAhead::read_secret(const EntryId& id) {
  // This read neither claims the read-ahead nor updates the hint.
  return state_->store.read_secret(id);
}

StoreResult<Unit> SessionReadAhead::write_secret(const EntryId& id, std::string_view secret) {
  if (!state_->is_session(id)) return state_->store.write_secret(id, secret);
  state_->drop_unclaimed();
  auto written = state_->store.write_secret(id, secret);
  // While an asynchronous write is pending, its reply will set the hint, so this result is not
  // recorded.
  if (state_->writes_in_flight == 0) state_->known = after_write(written);
  return written;
}

StoreResult<Unit> SessionReadAhead::remove(const EntryId& id) {
  if (!state_->is_session(id)) return state_->store.remove(id);
  state_->drop_unclaimed();
  auto removed = state_->store.remove(id);
  if (state_->writes_in_flight == 0) state_->known = after_remove(removed);
  return removed;
}

}  // namespace keldrin
