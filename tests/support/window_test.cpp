/*
 * Turns GTK's and WebKit's callbacks into calls that block until an answer is there. spin_until is
 * the base: wait_for_load and both script functions start or watch something asynchronous, then
 * iterate the default main context until a callback has set a flag. They therefore belong on the
 * thread that runs GTK.
 */
#include "window_test.hpp"

#include <gtk/gtk.h>

#include <chrono>
#include <cstdlib>
#include <memory>

namespace keldrin::test_support {

// The static initializer runs once, and later calls return the first outcome. The variables are
// set before GTK opens the display, and the final 0 keeps a value the environment already has.
bool init_webkit() {
  static const bool opened = [] {
    // No GPU under the test display: software rendering keeps the web process lean.
    setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", 0);
    setenv("WEBKIT_DISABLE_COMPOSITING_MODE", "1", 0);
    setenv("NO_AT_BRIDGE", "1", 0);
    return gtk_init_check(nullptr, nullptr) != FALSE;
  }();
  return opened;
}

bool spin_until(const std::function<bool()>& done, int seconds) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  // The iteration below blocks until some source fires. This timer fires every 50 ms, so both the
  // condition and the deadline are looked at again even in a quiet loop.
  const guint wake = g_timeout_add(
      50, +[](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
  // Checked once before the loop: a condition that already holds returns without handling any
  // event.
  bool held = done();
  while (!held && std::chrono::steady_clock::now() < deadline) {
    g_main_context_iteration(nullptr, TRUE);
    held = done();
  }
  g_source_remove(wake);
  return held;
}

// Call this right after starting a load. A finish emitted before the handler is connected goes
// unseen, and the wait then lasts until the deadline.
bool wait_for_load(WebKitWebView* view, int seconds) {
  bool finished = false;
  const gulong id = g_signal_connect(
      view, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer flag) {
        if (event == WEBKIT_LOAD_FINISHED) *static_cast<bool*>(flag) = true;
      }),
      &finished);
  const bool loaded = spin_until([&] { return finished; }, seconds);
  // The handler writes to a local flag, so it must be gone before this function returns, after a
  // time-out too.
  g_signal_handler_disconnect(view, id);
  return loaded;
}

namespace {

// One script round trip: the answer's text, or the error prefixed "SCRIPT ERROR: ". Shared
// with the callback, which may outlive a wait that timed out.
struct Pending {
  bool done = false;
  std::string result;
};
using Finish = JSCValue* (*)(WebKitWebView*, GAsyncResult*, GError**);

// The two WebKit calls differ only in their finish function, which is a template argument so that
// one callback serves both.
template <Finish finish>
void on_script_done(GObject* source, GAsyncResult* res, gpointer data) {
  // Takes over the heap-allocated shared_ptr that the caller passed as data, and frees it on
  // return.
  std::unique_ptr<std::shared_ptr<Pending>> p(static_cast<std::shared_ptr<Pending>*>(data));
  GError* error = nullptr;
  JSCValue* value = finish(WEBKIT_WEB_VIEW(source), res, &error);
  if (value == nullptr) {
    (*p)->result = std::string("SCRIPT ERROR: ") + (error ? error->message : "?");
    if (error) g_error_free(error);
  } else {
    std::unique_ptr<char, decltype(&g_free)> text(jsc_value_to_string(value), &g_free);
    (*p)->result = text.get();
    g_object_unref(value);
  }
  (*p)->done = true;
}

std::string wait_for_answer(const std::shared_ptr<Pending>& pending, int seconds) {
  // On a time-out only the caller's share of pending is released; the callback holds its own and
  // can still write to it later.
  if (!spin_until([&] { return pending->done; }, seconds)) return "SCRIPT ERROR: timed out";
  return pending->result;
}

}  // namespace

std::string run_script(WebKitWebView* view, const std::string& body, GVariant* args, int seconds) {
  auto pending = std::make_shared<Pending>();
  webkit_web_view_call_async_javascript_function(
      view, body.c_str(), static_cast<gssize>(body.size()), args, nullptr, nullptr, nullptr,
      on_script_done<webkit_web_view_call_async_javascript_function_finish>,
      new std::shared_ptr<Pending>(pending));
  return wait_for_answer(pending, seconds);
}

std::string evaluate(WebKitWebView* view, const std::string& script, int seconds) {
  auto pending = std::make_shared<Pending>();
  webkit_web_view_evaluate_javascript(view, script.c_str(), static_cast<gssize>(script.size()),
                                      nullptr, nullptr, nullptr,
                                      on_script_done<webkit_web_view_evaluate_javascript_finish>,
                                      new std::shared_ptr<Pending>(pending));
  return wait_for_answer(pending, seconds);
}

}  // namespace keldrin::test_support
