#pragma once

#include <string_view>

#include "keldrin/credentials/store.hpp"
#include "keldrin/shell/page_call.hpp"
#include "keldrin/shell/serving.hpp"
#include "session_read_ahead.hpp"

namespace keldrin {

// The program's command handler: claims and answers `secure_get`, `secure_set`,
// `secure_delete` and `csp_violation`; returns false, without answering, for any other
// name. Uses the platform's credential store; items are stored under the bundle
// identifier.
bool dispatch_command(shell::PageCall& call);

// Reads the page's stored session from that store while the web view starts, so the page's
// first keychain read is answered without a keychain round trip of its own (and the Secret
// Service is open for every call after it). Never waits.
void read_session_ahead();

// The fixed word in the program's pages that says whether a session is stored, so a page
// can draw the right screen before it has read the session: "stored", "none" or "unknown".
inline constexpr std::string_view session_word = "__KELDRIN_SESSION__";
shell::PageWords session_page_words(SessionHint hint);
// The program's page words now (serving asks on the main thread); never waits for the
// keychain: a read still running is "unknown".
shell::PageWords page_words();

// The same over a given store (tests, benchmarks).
bool dispatch_command(shell::PageCall& call, credentials::CredentialStore& store);

}  // namespace keldrin
