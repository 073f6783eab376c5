/*
 * Puts a web view in a window of its own, serves one fixed page to it and connects it to a command
 * router. The constructor sets up the scheme, then the view, then the bridge; after that a test
 * loads a page and calls run or invoke, which go through run_script and spin the main loop until
 * the page answers.
 */
#include "webview_harness.hpp"

#include <gtk/gtk.h>

namespace keldrin::test_support {
namespace {

constexpr const char* kPage =
    "<!doctype html><html><head><meta charset=\"utf-8\"><title>t</title></head>"
    "<body>page</body></html>";

void serve(WebKitURISchemeRequest* request, gpointer) {
  // The request takes its own reference to the stream, so this one is dropped on return. The page
  // text is static and needs no free function; -1 means NUL-terminated here and unknown length in
  // the finish call.
  std::unique_ptr<GInputStream, GObjectUnref> stream(
      g_memory_input_stream_new_from_data(kPage, -1, nullptr));
  webkit_uri_scheme_request_finish(request, stream.get(), -1, "text/html");
}

}  // namespace

WebViewHarness::WebViewHarness(std::string window_label) : context_(webkit_web_context_new()) {
  init_webkit();
  webkit_web_context_register_uri_scheme(context_.get(), "keldrin", serve, nullptr, nullptr);
  auto* security = webkit_web_context_get_security_manager(context_.get());
  webkit_security_manager_register_uri_scheme_as_secure(security, "keldrin");
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "keldrin");

  std::unique_ptr<WebKitUserContentManager, GObjectUnref> manager(
      webkit_user_content_manager_new());
  // The web context can only be given while the view is being constructed, hence g_object_new with
  // properties.
  view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_.get(),
                                       "user-content-manager", manager.get(), nullptr));
  window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window_), 400, 300);
  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
  gtk_widget_show_all(window_);
  bridge_ = std::make_unique<shell::IpcBridge>(view_, std::move(window_label), router_);
}

WebViewHarness::~WebViewHarness() {
  // The bridge was built on the view, and destroying the window takes the view with it, so the
  // bridge goes first.
  bridge_.reset();
  gtk_widget_destroy(window_);
}

void WebViewHarness::load_app_page() {
  webkit_web_view_load_uri(view_, "keldrin://localhost/index.html");
  wait_for_load(view_);
}

void WebViewHarness::load_foreign_page(const std::string& base_uri) {
  webkit_web_view_load_html(view_, kPage, base_uri.c_str());
  wait_for_load(view_);
}

std::string WebViewHarness::run(const std::string& body, GVariant* args) {
  return run_script(view_, body, args);
}

// Both texts travel as script arguments named cmd and args, so they need no escaping for
// JavaScript. A command that answers 3 gives {"ok":3}; one that answers undefined gives {}, since
// JSON.stringify drops the key. Malformed args_json makes JSON.parse throw an error object, which
// comes back as not_a_string.
std::string WebViewHarness::invoke(const std::string& command, const std::string& args_json) {
  GVariantBuilder builder;
  g_variant_builder_init(&builder, G_VARIANT_TYPE("a{sv}"));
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

}  // namespace keldrin::test_support
