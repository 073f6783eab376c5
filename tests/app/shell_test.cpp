// The commands from the program's own page, served by the shell at its private origin
// under its content security policy, in the shell's window `main`.
#include <gtest/gtest.h>
#include <webkit2/webkit2.h>

#include <nlohmann/json.hpp>

#include "dispatch_command.hpp"
#include "keldrin/config/app_context.hpp"
#include "keldrin/config/embedded_assets.hpp"
#include "keldrin/credentials/memory_store.hpp"
#include "keldrin/shell/app.hpp"
#include "window_test.hpp"

namespace {

using keldrin::shell::Json;

// Each command's outcome is folded into one object, so a refusal is data and the later calls still
// run. A string rejection becomes err; any other thrown value becomes not_a_string, which matches
// no expected entry. The order matters: the first secure_get must see the value just set, the
// second must find it deleted.
constexpr const char* kCalls = R"JS(
  const call = async (cmd, args) => {
    try {
      return { ok: await window.__KELDRIN__.invoke(cmd, args) };
    } catch (e) {
      return typeof e === 'string' ? { err: e } : { not_a_string: String(e) };
    }
  };
  const out = [location.origin];
  out.push(await call('secure_set', { key: 'shell-key', value: 'v\u00e9' }));
  out.push(await call('secure_get', { key: 'shell-key' }));
  out.push(await call('secure_delete', { key: 'shell-key' }));
  out.push(await call('secure_get', { key: 'shell-key' }));
  out.push(await call('csp_violation', { report: 'img-src https://x.example/a.png @ :0' }));
  out.push(await call('no_such_command', {}));
  out.push(await call('plugin:nothing|here', {}));
  return JSON.stringify(out);)JS";

// State shared by the test body and the loop's callbacks, which hold plain pointers to it. It
// lives on the test's stack, so no callback may run after the test returns. A guard of 0 means
// that no timeout is pending.
struct PageRun {
  keldrin::shell::AppHandle* app = nullptr;
  std::string result;
  bool started = false;
  guint guard = 0;
};

struct Calls {
  WebKitWebView* view;
  PageRun* run;
};

// Runs the calls from the loop, not from inside the web view's signal.
void start_calls(WebKitWebView* view, PageRun& run) {
  // A view can report a finished load more than once; the flag keeps the commands to a single run.
  if (run.started) return;
  run.started = true;
  // The destroy notify owns the Calls object and frees it when the source goes away, whether or
  // not the callback ran.
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      +[](gpointer data) -> gboolean {
        auto& c = *static_cast<Calls*>(data);
        // The result is stored before exit ends the loop, because the test reads it once run
        // returns.
        c.run->result = keldrin::test_support::run_script(c.view, kCalls, nullptr, 240);
        c.run->app->exit(0);
        return G_SOURCE_REMOVE;
      },
      new Calls{view, &run}, +[](gpointer data) { delete static_cast<Calls*>(data); });
}

TEST(ShellPage, CommandsAnsweredForTheServedPage) {
  keldrin::credentials::MemoryStore store;
  PageRun run;
  auto app = keldrin::shell::Builder::default_builder()
                 .invoke_handler([&store](keldrin::shell::PageCall& call) {
                   return keldrin::dispatch_command(call, store);
                 })
                 .build(keldrin::config::build_app_context(keldrin::config::embedded_assets()));
  ASSERT_TRUE(app.ok()) << app.error();
  auto handle = app.value().handle();
  run.app = &handle;
  const int status =
      app.value().run([&run](keldrin::shell::AppHandle& h, keldrin::shell::RunEvent& event) {
        if (event.kind() != keldrin::shell::RunEventKind::ready) return;
        auto window = h.get_window("main");
        // The exit status tells how the run ended: 0 after the script, 2 without a window, 3 when
        // the guard fires.
        if (!window) return h.exit(2);
        WebKitWebView* view = window->native_web_view();
        // A guard against a page that never loads; generous for a loaded machine.
        run.guard = g_timeout_add_seconds(
            240,
            +[](gpointer data) -> gboolean {
              auto& r = *static_cast<PageRun*>(data);
              // Returning G_SOURCE_REMOVE destroys this source, so its id is cleared first;
              // otherwise the test would later remove an id that no longer exists.
              r.guard = 0;
              r.app->exit(3);
              return G_SOURCE_REMOVE;
            },
            &run);
        // A page that is already loaded may send no further load signal, so its calls start here;
        // otherwise they wait for the finished load.
        if (!webkit_web_view_is_loading(view)) return start_calls(view, run);
        g_signal_connect(view, "load-changed",
                         G_CALLBACK(+[](WebKitWebView* v, WebKitLoadEvent e, gpointer data) {
                           if (e == WEBKIT_LOAD_FINISHED)
                             start_calls(v, *static_cast<PageRun*>(data));
                         }),
                         &run);
      });
  // After a normal end the timeout is still pending and points at run on this stack frame.
  if (run.guard) g_source_remove(run.guard);
  ASSERT_EQ(status, 0) << run.result;
  // With exceptions turned off, bad JSON gives a discarded value, and the next check can print the
  // raw text.
  const auto answers = Json::parse(run.result, nullptr, false);
  ASSERT_FALSE(answers.is_discarded()) << run.result;
  // Answers stand in call order after the origin. A command without a result must answer null:
  // with undefined, JSON.stringify would drop the ok key and leave an empty object.
  const Json expected = Json::array({
      "keldrin://localhost",
      {{"ok", nullptr}},
      {{"ok", "v\u00e9"}},
      {{"ok", nullptr}},
      {{"ok", nullptr}},
      {{"ok", nullptr}},
      {{"err", "Command no_such_command not found"}},
      {{"err", "Command plugin:nothing|here not allowed by ACL"}},
  });
  EXPECT_EQ(answers, expected);
}

}  // namespace
