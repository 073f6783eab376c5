// The commands from the program's own page, served by the shell at its private origin
// under its content security policy, in the shell's window `main`.
#include <gtest/gtest.h>
#include <webkit2/webkit2.h>

#include <nlohmann/json.hpp>

#include "dispatch_command.hpp"
#include "keldrin/config/embedded_assets.hpp"
#include "keldrin/credentials/memory_store.hpp"
#include "keldrin/shell/app.hpp"

namespace {

using keldrin::shell::Json;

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

// Shared by the callbacks through a plain pointer. It lives on the test's stack, so it has to
// outlast the run of the app.
struct PageRun {
  keldrin::shell::AppHandle* app = nullptr;
  std::string result;
  bool started = false;
  // Id of the pending timeout, or 0 when there is none to remove.
  guint guard = 0;
};

// Ends the run whether the script succeeded or not. A script error is kept as text in `result`,
// exits with 0 too, and is then caught by the JSON parse in the test.
void on_result(GObject* source, GAsyncResult* res, gpointer data) {
  auto& run = *static_cast<PageRun*>(data);
  GError* error = nullptr;
  JSCValue* value =
      webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), res, &error);
  if (value) {
    std::unique_ptr<char, decltype(&g_free)> text(jsc_value_to_string(value), &g_free);
    run.result = text.get();
    g_object_unref(value);
  } else {
    run.result = std::string("SCRIPT ERROR: ") + (error ? error->message : "?");
    if (error) g_error_free(error);
  }
  run.app->exit(0);
}

// Can be reached by more than one finished load; `started` makes sure that the script runs once.
void start_calls(WebKitWebView* view, PageRun& run) {
  if (run.started) return;
  run.started = true;
  webkit_web_view_call_async_javascript_function(view, kCalls, -1, nullptr, nullptr, nullptr,
                                                 nullptr, on_result, &run);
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
  // Must be set before run(), since the callbacks end the app through this pointer.
  run.app = &handle;
  const int status =
      app.value().run([&run](keldrin::shell::AppHandle& h, keldrin::shell::RunEvent& event) {
        if (event.kind() != keldrin::shell::RunEventKind::ready) return;
        auto window = h.get_window("main");
        // The exit status tells the outcomes apart: 0 when the script returned, 2 without a main
        // window, 3 when the guard fired.
        if (!window) return h.exit(2);
        WebKitWebView* view = window->native_web_view();
        // A guard against a page that never loads; generous for a loaded machine.
        run.guard = g_timeout_add_seconds(
            240,
            +[](gpointer data) -> gboolean {
              auto& r = *static_cast<PageRun*>(data);
              // Returning G_SOURCE_REMOVE destroys the source, so the id is cleared to keep the
              // code after run() from removing it a second time.
              r.guard = 0;
              r.app->exit(3);
              return G_SOURCE_REMOVE;
            },
            &run);
        // The page may have finished loading before the ready event, and then no further load
        // signal would come to start the calls.
        if (!webkit_web_view_is_loading(view)) return start_calls(view, run);
        g_signal_connect(view, "load-changed",
                         G_CALLBACK(+[](WebKitWebView* v, WebKitLoadEvent e, gpointer data) {
                           if (e == WEBKIT_LOAD_FINISHED)
                             start_calls(v, *static_cast<PageRun*>(data));
                         }),
                         &run);
      });
  if (run.guard) g_source_remove(run.guard);
  ASSERT_EQ(status, 0) << run.result;
  // With exceptions off, text that isn't JSON gives a discarded value, and the next line can print
  // the script error.
  const auto answers = Json::parse(run.result, nullptr, false);
  ASSERT_FALSE(answers.is_discarded()) << run.result;
  // The first item is the origin. The last two show that an unknown plain command is "not found",
  // while a name with the plugin form is refused by the ACL.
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
