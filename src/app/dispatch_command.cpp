#include "dispatch_command.hpp"

#include <keldrin/build_settings.hpp>
#include <string_view>

#include "keldrin/credentials/libsecret_store.hpp"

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

void secure_get(PageCall& call, CredentialStore& store) {
  const auto id = entry_for(call);
  if (!id) return;
  auto password = credentials::get_password(store, *id);
  if (password.ok()) return call.responder.resolve(std::move(password.value()));
  if (password.error().kind == ErrorKind::no_entry) return call.responder.resolve(nullptr);
  call.responder.reject(password.error().text());
}

void secure_set(PageCall& call, CredentialStore& store) {
  auto key = shell::read_string_arg(call, "key");
  if (!key.ok()) return call.responder.reject(key.error());
  auto value = shell::read_string_arg(call, "value");
  if (!value.ok()) return call.responder.reject(value.error());
  const auto id = credentials::entry(build_settings::identifier, key.value());
  if (!id.ok()) return call.responder.reject(id.error().text());
  const auto written = store.write_secret(id.value(), value.value());
  if (!written.ok()) return call.responder.reject(written.error().text());
  call.responder.resolve(nullptr);
}

void secure_delete(PageCall& call, CredentialStore& store) {
  const auto id = entry_for(call);
  if (!id) return;
  const auto removed = store.remove(*id);
  if (removed.ok() || removed.error().kind == ErrorKind::no_entry) {
    return call.responder.resolve(nullptr);
  }
  call.responder.reject(removed.error().text());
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

bool dispatch_command(PageCall& call) {
  // Holds no state: every call goes to the Secret Service afresh.
  static credentials::LibsecretStore store;
  return dispatch_command(call, store);
}

}  // namespace keldrin
