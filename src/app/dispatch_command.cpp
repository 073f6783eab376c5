#include "dispatch_command.hpp"

#include <chrono>
#include <keldrin/build_settings.hpp>
#include <memory>
#include <string_view>

#include "keldrin/credentials/libsecret_store.hpp"
#include "session_read_ahead.hpp"

namespace keldrin {
namespace {

using credentials::CredentialStore;
using credentials::ErrorKind;
using shell::Json;
using shell::PageCall;

// Reads the key and names its item; on failure the call is already answered.
std::optional<credentials::EntryId> entry_for(PageCall& call) {
  auto key = shell::read_string_arg(call, "key");
  if (!key.ok()) {
    call.responder.reject(key.error());
    return std::nullopt;
  }
  auto id = credentials::entry(build_settings::identifier, key.value());
  if (!id.ok()) {
    call.responder.reject(id.error().text());
    return std::nullopt;
  }
  return std::move(id.value());
}

// The store answers later (the Secret Service is another process), so each command hands
// its responder to the store's reply and the page's call is answered from there. A reply
// may be copied, the responder may not: the reply shares it.
std::shared_ptr<shell::Responder> keep(PageCall& call) {
  return std::make_shared<shell::Responder>(std::move(call.responder));
}

void secure_get(PageCall& call, CredentialStore& store) {
  const auto id = entry_for(call);
  if (!id) return;
  credentials::get_password_async(
      store, *id, [responder = keep(call)](credentials::StoreResult<std::string> password) {
        if (password.ok()) return responder->resolve(std::move(password.value()));
        if (password.error().kind == ErrorKind::no_entry) return responder->resolve(nullptr);
        responder->reject(password.error().text());
      });
}

void secure_set(PageCall& call, CredentialStore& store) {
  auto key = shell::read_string_arg(call, "key");
  if (!key.ok()) return call.responder.reject(key.error());
  auto value = shell::read_string_arg(call, "value");
  if (!value.ok()) return call.responder.reject(value.error());
  const auto id = credentials::entry(build_settings::identifier, key.value());
  if (!id.ok()) return call.responder.reject(id.error().text());
  store.write_secret_async(id.value(), std::move(value.value()),
                           [responder = keep(call)](credentials::StoreResult<Unit> written) {
                             if (!written.ok()) return responder->reject(written.error().text());
                             responder->resolve(nullptr);
                           });
}

void secure_delete(PageCall& call, CredentialStore& store) {
  const auto id = entry_for(call);
  if (!id) return;
  store.remove_async(*id, [responder = keep(call)](credentials::StoreResult<Unit> removed) {
    if (removed.ok() || removed.error().kind == ErrorKind::no_entry) {
      return responder->resolve(nullptr);
    }
    responder->reject(removed.error().text());
  });
}

// Reports are accepted and dropped: the page's policy is enforced by the web view, and
// a report may carry addresses that are nobody's business.
void csp_violation(PageCall& call) {
  const auto report = shell::read_string_arg(call, "report");
  if (!report.ok()) return call.responder.reject(report.error());
  call.responder.resolve(nullptr);
}

}  // namespace

bool dispatch_command(PageCall& call, CredentialStore& store) {
  const std::string_view name = call.command;
  if (name == "secure_get") {
    secure_get(call, store);
  } else if (name == "secure_set") {
    secure_set(call, store);
  } else if (name == "secure_delete") {
    secure_delete(call, store);
  } else if (name == "csp_violation") {
    csp_violation(call);
  } else {
    return false;
  }
  return true;
}

namespace {

// Keeps its connection to the Secret Service for the program's life. No value is kept but
// the session read ahead, and that only until the page has it.
SessionReadAhead& program_store() {
  static credentials::LibsecretStore keychain(credentials::KeychainLimits{
      .answer_within = std::chrono::milliseconds(build_settings::keychain_answer_within_ms),
      .quiet_after_silence =
          std::chrono::milliseconds(build_settings::keychain_quiet_after_silence_ms),
  });
  static SessionReadAhead store(keychain,
                                credentials::EntryId{std::string(build_settings::identifier),
                                                     std::string(build_settings::session_key)});
  return store;
}

}  // namespace

bool dispatch_command(PageCall& call) {
  return dispatch_command(call, program_store());
}

void read_session_ahead() {
  program_store().start();
}

shell::PageWords session_page_words(SessionHint hint) {
  return {{std::string(session_word), std::string(hint_word(hint))}};
}

shell::PageWords page_words() {
  return session_page_words(program_store().hint());
}

}  // namespace keldrin
