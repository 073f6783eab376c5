// What every window test needs: GTK and WebKit started once, the main loop spun until a
// condition holds, a page loaded and a script run in it with its answer.
#pragma once

#include <webkit2/webkit2.h>

#include <functional>
#include <string>

namespace keldrin::test_support {

// Prepares GTK and WebKit once per process for tests that make their own web views
// (software rendering under the test display). Answers whether a display could be opened.
bool init_webkit();

// Iterates the default main context until `done` or the deadline; answers whether `done`
// became true. The loop is woken now and then, so the deadline holds when nothing happens.
bool spin_until(const std::function<bool()>& done, int seconds = 90);

// Waits until the view's current load has finished.
bool wait_for_load(WebKitWebView* view, int seconds = 90);

// Runs an async function body in the view's page and answers its returned value as text
// (or the script's error, prefixed "SCRIPT ERROR: "). `args` become the function's
// arguments.
std::string run_script(WebKitWebView* view, const std::string& body, GVariant* args = nullptr,
                       int seconds = 90);

// Evaluates `script` (statements; the last one's value is the answer) and answers that
// value as text, or the error prefixed "SCRIPT ERROR: ".
std::string evaluate(WebKitWebView* view, const std::string& script, int seconds = 90);

}  // namespace keldrin::test_support
