#pragma once

#include "keldrin/credentials/store.hpp"
#include "keldrin/shell/page_call.hpp"

namespace keldrin {

// The program's command handler: claims and answers `secure_get`, `secure_set`,
// `secure_delete` and `csp_violation`; returns false, without answering, for any other
// name. Uses the platform's credential store; items are stored under the bundle
// identifier.
bool dispatch_command(shell::PageCall& call);

// Opens that store's connection to the Secret Service while the web view starts, so the
// page's first keychain call does not pay for it. Never waits.
void prepare_keychain();

// The same over a given store (tests, benchmarks).
bool dispatch_command(shell::PageCall& call, credentials::CredentialStore& store);

}  // namespace keldrin
