// Pages served by the real window shell say what the session read-ahead knows at the moment
// each page is asked for, through the program's page words, with the keyring of the test
// environment: a stored session, then none after the page deletes it, then one again.
#include <gtest/gtest.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <keldrin/build_settings.hpp>
#include <string>
#include <vector>

#include "dispatch_command.hpp"
#include "keldrin/config/app_context.hpp"
#include "keldrin/credentials/libsecret_store.hpp"
#include "keldrin/shell/app.hpp"
#include "session_read_ahead.hpp"
#include "window_test.hpp"

namespace words_fixture {
// The steps rely on two things in these assets: a page that shows the session word as data-session
// on its root element, and an /app.js that contains the same word unreplaced.
keldrin::shell::AssetTable assets();
}

namespace {

using keldrin::credentials::EntryId;
using keldrin::credentials::LibsecretStore;
using keldrin::test_support::run_script;
using keldrin::test_support::spin_until;
using keldrin::test_support::wait_for_load;

// The process id keeps runs that share a keyring apart: process 4242 uses sb-hint-4242-auth-token.
// The key is pasted into single-quoted script text, so it must hold no quote or backslash.
const std::string kKey = "sb-hint-" + std::to_string(::getpid()) + "-auth-token";

EntryId session_id() {
  return EntryId{std::string(keldrin::build_settings::identifier), kKey};
}

// Handed to the idle callback as a bare pointer, so it must outlive the run; the test keeps it on
// its stack until run() has returned.
struct Steps {
  keldrin::SessionReadAhead* ahead;
  keldrin::shell::AppHandle app;
  std::vector<std::string> seen;
};

// What the page says after a fresh load.
std::string session_after_reload(WebKitWebView* view) {
  // The word is filled in when the page is served, so a page already loaded would go on showing
  // the old hint.
  webkit_web_view_reload(view);
  if (!wait_for_load(view)) return "NOT LOADED";
  return run_script(view, "return document.documentElement.dataset.session;");
}

// Both strings become script source unescaped, so args must be a JavaScript expression. The answer
// comes back as JSON text: a stored session-1 arrives with its quotes, and a missing item as null
// without them.
std::string page_call(WebKitWebView* view, const std::string& command, const std::string& args) {
  return run_script(view, "return JSON.stringify(await window.__KELDRIN__.invoke('" + command +
                              "', " + args + "));");
}

void run_steps(Steps& s) {
  const auto window = s.app.get_window("main");
  WebKitWebView* view = window ? window->native_web_view() : nullptr;
  if (view == nullptr) return s.app.exit(2);
  const std::string key = "{key: '" + kKey + "'}";
  // Reloading before the read-ahead has answered could record "unknown" as the first word.
  if (!spin_until([&] {
        return s.ahead->hint() != keldrin::SessionHint::unknown &&
               !webkit_web_view_is_loading(view);
      })) {
    return s.app.exit(3);
  }
  s.seen.push_back(session_after_reload(view));
  s.seen.push_back(page_call(view, "secure_get", key));
  // The read above may have used up the value read ahead; the hint must still say stored.
  s.seen.push_back(session_after_reload(view));
  // Scripts are served as stored.
  s.seen.push_back(run_script(view, "return (await (await fetch('/app.js')).text()).trim();"));
  s.seen.push_back(page_call(view, "secure_delete", key));
  s.seen.push_back(session_after_reload(view));
  // The script awaits the command's answer, so the write is finished before the next reload asks
  // for the hint.
  s.seen.push_back(page_call(view, "secure_set", "{key: '" + kKey + "', value: 'session-2'}"));
  s.seen.push_back(session_after_reload(view));
  s.app.exit(0);
}

TEST(SessionHintPage, PagesSayWhatTheReadAheadKnowsWhenTheyAreAskedFor) {
  ASSERT_TRUE(LibsecretStore().write_secret(session_id(), "session-1").ok());
  LibsecretStore keychain;
  keldrin::SessionReadAhead ahead(keychain, session_id());
  auto built = keldrin::shell::Builder::default_builder()
                   .invoke_handler([&](keldrin::shell::PageCall& c) {
                     return keldrin::dispatch_command(c, ahead);
                   })
                   .setup([&](keldrin::shell::AppHandle&) -> keldrin::Status {
                     ahead.start();
                     return keldrin::ok_status();
                   })
                   .page_words([&] { return keldrin::session_page_words(ahead.hint()); })
                   .build(keldrin::config::build_app_context(words_fixture::assets()));
  ASSERT_TRUE(built.ok()) << built.error();
  Steps steps{&ahead, built.value().handle(), {}};
  const int status =
      built.value().run([&steps](keldrin::shell::AppHandle&, keldrin::shell::RunEvent& event) {
        if (event.kind() != keldrin::shell::RunEventKind::ready) return;
        // The steps spin the main loop themselves, so they start from an idle callback, after this
        // handler has returned.
        g_idle_add(
            +[](gpointer data) -> gboolean {
              run_steps(*static_cast<Steps*>(data));
              return G_SOURCE_REMOVE;
            },
            &steps);
      });
  (void)LibsecretStore().remove(session_id());
  // Exit status 2 means no web view, 3 that the hint or first load never settled. The item is
  // removed before this check, so a failed run leaves none behind.
  ASSERT_EQ(status, 0);
  EXPECT_EQ(steps.seen, (std::vector<std::string>{
                            "stored",
                            "\"session-1\"",
                            "stored",
                            "self.word = \"__KELDRIN_SESSION__\";",
                            "null",
                            "none",
                            "null",
                            "stored",
                        }));
}

}  // namespace
