/*
 * Runs a real web view in a GTK window and lets tests drive it with calls that look synchronous.
 * Loads and scripts finish in callbacks on the GLib main loop, so each wait turns that loop
 * through spin_until until a callback sets a flag. App and foreign pages have the same HTML and
 * differ only in origin. A command goes from invoke through run into the page, and from there over
 * the bridge to the router, so a test sets its handler before calling.
 */
#include "webview_harness.hpp"

#include <gtk/gtk.h>

#include <chrono>
#include <cstdlib>

namespace keldrin::testing {
namespace {

constexpr const char* kPage =
    "<!doctype html><html><head><meta charset=\"utf-8\"><title>t</title></head>"
    "<body>page</body></html>";

// Answers each path with the same page. The stream gets no free function because kPage is static,
// and the request takes its own reference, so ours can be dropped on return.
void serve(WebKitURISchemeRequest* request, gpointer) {
  std::unique_ptr<GInputStream, GObjectUnref> stream(
      g_memory_input_stream_new_from_data(kPage, -1, nullptr));
  webkit_uri_scheme_request_finish(request, stream.get(), -1, "text/html");
}

}  // namespace

// The static initialiser runs the setup once per process, however many harnesses are built. The
// variables are set before GTK starts, and the final 0 keeps any value that the environment
// already has.
void init_webkit() {
  static const bool done = [] {
    // No GPU under the test display: software rendering keeps the web process lean.
    setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", 0);
    setenv("WEBKIT_DISABLE_COMPOSITING_MODE", "1", 0);
    setenv("NO_AT_BRIDGE", "1", 0);
    gtk_init(nullptr, nullptr);
    return true;
  }();
  (void)done;
}

// Checks the condition before the deadline, so one that already holds returns true without turning
// the loop. Callbacks run on this thread, inside the iteration, which is why plain flags are
// enough.
bool spin_until(const std::function<bool()>& done, int seconds) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    g_main_context_iteration(nullptr, TRUE);
  }
  return true;
}

WebViewHarness::WebViewHarness(std::string window_label) : context_(webkit_web_context_new()) {
  init_webkit();
  // The scheme belongs to this harness's own context, so a second harness can register it again.
  // It must be known before the first load.
  webkit_web_context_register_uri_scheme(context_.get(), "keldrin", serve, nullptr, nullptr);
  auto* security = webkit_web_context_get_security_manager(context_.get());
  webkit_security_manager_register_uri_scheme_as_secure(security, "keldrin");
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "keldrin");

  std::unique_ptr<WebKitUserContentManager, GObjectUnref> manager(
      webkit_user_content_manager_new());
  // Context and content manager can only be given at construction, hence g_object_new.
  view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_.get(),
                                       "user-content-manager", manager.get(), nullptr));
  window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window_), 400, 300);
  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
  gtk_widget_show_all(window_);
  bridge_ = std::make_unique<shell::IpcBridge>(view_, std::move(window_label), router_);
}

WebViewHarness::~WebViewHarness() {
  // The bridge was given the view, so it goes first; destroying the window takes the view with it.
  bridge_.reset();
  gtk_widget_destroy(window_);
}

void WebViewHarness::wait_for_load() {
  bool finished = false;
  const auto id = g_signal_connect(
      view_, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer flag) {
        if (event == WEBKIT_LOAD_FINISHED) *static_cast<bool*>(flag) = true;
      }),
      &finished);
  spin_until([&] { return finished; });
  // The handler points at a local variable, so it must be gone before this function returns.
  g_signal_handler_disconnect(view_, id);
}

void WebViewHarness::load_app_page() {
  webkit_web_view_load_uri(view_, "keldrin://localhost/index.html");
  wait_for_load();
}

void WebViewHarness::load_foreign_page(const std::string& base_uri) {
  // Nothing is fetched: the base address only gives the built-in page its origin.
  webkit_web_view_load_html(view_, kPage, base_uri.c_str());
  wait_for_load();
}

std::string WebViewHarness::run(const std::string& body, GVariant* args) {
  struct Pending {
    bool done = false;
    std::string result;
  } pending;
  webkit_web_view_call_async_javascript_function(
      view_, body.c_str(), static_cast<gssize>(body.size()), args, nullptr, nullptr, nullptr,
      +[](GObject* source, GAsyncResult* res, gpointer data) {
        auto& p = *static_cast<Pending*>(data);
        GError* error = nullptr;
        JSCValue* value = webkit_web_view_call_async_javascript_function_finish(
            WEBKIT_WEB_VIEW(source), res, &error);
        if (!value) {
          // Failures come back as text with this prefix rather than as an exception, so they show
          // up in a test's comparison.
          p.result = std::string("SCRIPT ERROR: ") + (error ? error->message : "?");
          if (error) g_error_free(error);
        } else {
          std::unique_ptr<char, decltype(&g_free)> text(jsc_value_to_string(value), &g_free);
          p.result = text.get();
          g_object_unref(value);
        }
        // Set last, once the result is complete, because it ends the wait.
        p.done = true;
      },
      &pending);
  if (!spin_until([&] { return pending.done; })) return "SCRIPT ERROR: timed out";
  return pending.result;
}

std::string WebViewHarness::invoke(const std::string& command, const std::string& args_json) {
  GVariantBuilder builder;
  g_variant_builder_init(&builder, G_VARIANT_TYPE("a{sv}"));
  // Command and arguments are passed as named values, not pasted into the script, so quotes and
  // backslashes in them can't break it.
  g_variant_builder_add(&builder, "{sv}", "cmd", g_variant_new_string(command.c_str()));
  g_variant_builder_add(&builder, "{sv}", "args", g_variant_new_string(args_json.c_str()));
  return run(R"JS(
    try {
      return JSON.stringify({ ok: await window.__KELDRIN__.invoke(cmd, JSON.parse(args)) });
    } catch (e) {
      return JSON.stringify(typeof e === 'string' ? { err: e } : { not_a_string: String(e) });
    })JS",
             g_variant_builder_end(&builder));
}

}  // namespace keldrin::testing
