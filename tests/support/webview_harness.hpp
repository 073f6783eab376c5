#pragma once

// A real web view under the test display, with the shell's bridge installed, pages
// served from the app's private scheme and every call routed to a replaceable handler.

#include <webkit2/webkit2.h>

#include <functional>
#include <memory>
#include <string>

#include "keldrin/shell/ipc_bridge.hpp"
#include "window_test.hpp"

namespace keldrin::test_support {

struct GObjectUnref {
  void operator()(gpointer p) const { g_object_unref(p); }
};

class WebViewHarness {
 public:
  explicit WebViewHarness(std::string window_label = "main");
  ~WebViewHarness();
  WebViewHarness(const WebViewHarness&) = delete;
  WebViewHarness& operator=(const WebViewHarness&) = delete;

  shell::CommandRouter& router() { return router_; }
  WebKitWebView* view() { return view_; }

  // Loads a page and waits until it has finished loading.
  void load_app_page();                                 // keldrin://localhost/index.html
  void load_foreign_page(const std::string& base_uri);  // same markup, another origin

  // Runs an async function body in the page and answers its returned string (or the
  // script error, prefixed "SCRIPT ERROR: "). `args` become the function's arguments.
  std::string run(const std::string& body, GVariant* args = nullptr);

  // Calls __KELDRIN__.invoke(cmd, JSON.parse(args_json)) in the page; answers
  // {"ok": value} or {"err": text}, as JSON text. A rejection that is not a string is
  // reported as {"not_a_string": ...}.
  std::string invoke(const std::string& command, const std::string& args_json);

 private:
  std::unique_ptr<WebKitWebContext, GObjectUnref> context_;
  GtkWidget* window_ = nullptr;  // owned by GTK: destroyed in the destructor
  WebKitWebView* view_ = nullptr;
  shell::CommandRouter router_;
  std::unique_ptr<shell::IpcBridge> bridge_;
};

}  // namespace keldrin::test_support
