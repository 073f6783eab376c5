// The real program's window shell on a page of the test's own: the app built and run with the
// program's hooks, the tests run inside its event loop, and scripts run in its main window.
#pragma once

#include <webkit2/webkit2.h>

#include <chrono>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "keldrin/shell/app.hpp"
#include "keldrin/shell/asset_table.hpp"

namespace keldrin::test_support {

// The running application; only while run_test_app runs its loop.
shell::AppHandle& test_app();

// The main window's web view, or nullptr while there is none.
WebKitWebView* main_view();

// Runs `body` as an async function in the main window's page and answers its result passed
// through JSON.stringify (null for undefined). A script error or time-out fails the current
// test and is also said on stderr, since preparations run outside any test.
nlohmann::json page(const std::string& body, int seconds = 60);

struct TestAppOptions {
  bool page_commands = false;   // the program's own commands answer the page
  std::function<bool()> ready;  // when the tests may start; default: the main page has loaded
  std::function<int()> tests;   // run inside the loop; default: RUN_ALL_TESTS()
  std::function<void()> end;    // ends the loop afterwards; default: test_app().exit(0)
  std::optional<std::chrono::milliseconds> quit_grace;  // default: the shell's own
};

struct AppRun {
  int loop_status = 1;  // what the event loop ended with
  int tests = 1;        // what `tests` answered
};

// Builds the program's shell app on `assets` with the program's setup and event handling,
// runs it, and once it is ready runs the tests inside its loop. Answers nothing (and says why
// on stderr) when the app cannot be built.
std::optional<AppRun> run_test_app(shell::AssetTable assets, TestAppOptions options = {});

}  // namespace keldrin::test_support
