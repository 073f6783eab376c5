/*
 * Builds the program's shell app, runs its event loop and carries out the tests from inside that
 * loop. The ready event stores the app's handle in a file-wide optional, which test_app and
 * main_view read, and queues one callback that waits for readiness, runs the tests and ends the
 * loop. Scripts started by page spin the same main context, so they get their answers while that
 * callback is still running.
 */
#include "app_test.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <utility>

#include "dispatch_command.hpp"
#include "keldrin/app/lifecycle.hpp"
#include "keldrin/config/app_context.hpp"
#include "window_test.hpp"

namespace keldrin::test_support {
namespace {

std::optional<shell::AppHandle> g_app;

}  // namespace

shell::AppHandle& test_app() {
  return *g_app;
}

WebKitWebView* main_view() {
  if (!g_app) return nullptr;
  const auto window = g_app->get_window("main");
  return window ? window->native_web_view() : nullptr;
}

nlohmann::json page(const std::string& body, int seconds) {
  const std::string text =
      run_script(main_view(), "return JSON.stringify(await (async () => {" + body + "})());",
                 nullptr, seconds);
  if (text.rfind("SCRIPT ERROR: ", 0) == 0) {
    ADD_FAILURE() << text << "\n" << body;
    std::fprintf(stderr, "page script failed: %s\n", text.c_str());
    return {};
  }
  // JSON.stringify gives undefined for an undefined result, which arrives as the bare word; a
  // string result would carry quotes, so the two cannot be confused. The last argument makes parse
  // return a discarded value instead of throwing.
  return text == "undefined" ? nlohmann::json() : nlohmann::json::parse(text, nullptr, false);
}

std::optional<AppRun> run_test_app(shell::AssetTable assets, TestAppOptions options) {
  auto builder = shell::Builder::default_builder();
  if (options.page_commands) {
    builder.invoke_handler([](shell::PageCall& call) { return dispatch_command(call); });
  }
  if (options.quit_grace) builder.quit_grace(*options.quit_grace);
  auto built = builder.setup(app::setup_app)
                   .on_window_event(app::handle_window_event)
                   .build(config::build_app_context(std::move(assets)));
  if (!built.ok()) {
    std::fprintf(stderr, "cannot build the application: %s\n", built.error().c_str());
    return std::nullopt;
  }
  if (!options.ready) {
    options.ready = [] {
      WebKitWebView* view = main_view();
      return view != nullptr && !webkit_web_view_is_loading(view);
    };
  }
  if (!options.tests) options.tests = [] { return RUN_ALL_TESTS(); };
  if (!options.end) options.end = [] { test_app().exit(0); };

  struct InLoop {
    TestAppOptions* options;
    AppRun* run;
  };
  shell::App app = std::move(built).value();
  AppRun run;
  InLoop in_loop{&options, &run};
  run.loop_status = app.run([&](shell::AppHandle& handle, shell::RunEvent& event) {
    app::handle_run_event(handle, event);
    if (event.kind() != shell::RunEventKind::ready) return;
    g_app = handle;
    // Queued so that the ready handler returns before the tests start. in_loop is a local of
    // run_test_app, which is still inside app.run when the loop calls this.
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        +[](gpointer data) -> gboolean {
          auto& [opts, result] = *static_cast<InLoop*>(data);
          // A page that is not ready after 90 seconds is only reported; the tests run all the
          // same.
          if (!spin_until(opts->ready, 90)) std::fprintf(stderr, "the page did not get ready\n");
          result->tests = opts->tests();
          opts->end();
          return G_SOURCE_REMOVE;
        },
        &in_loop, nullptr);
  });
  g_app.reset();
  return run;
}

}  // namespace keldrin::test_support
