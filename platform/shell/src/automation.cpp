// Remote control of the program's own web view by a WebDriver client (WebKitWebDriver), for
// the end-to-end tests. Only a builder told so allows it; the program tells it only when it
// was built with automation and started with --automation.
#include "app_state.hpp"

namespace keldrin::shell::detail {
namespace {

guint16 version_part(std::uint64_t part) {
  return static_cast<guint16>(std::min<std::uint64_t>(part, G_MAXUINT16));
}

// A session starts on the window that is already there: the first browsing context it asks
// for is window `main`'s web view, already loading the page. The program has one window, so
// asking for another is refused.
WebKitWebView* on_create_web_view(WebKitAutomationSession*, gpointer data) {
  auto& app = *static_cast<AppState*>(data);
  if (app.automation_view_handed_out) return nullptr;
  for (auto& [label, window] : app.windows) {
    if (window->web_view == nullptr) continue;
    app.automation_view_handed_out = true;
    return window->web_view;
  }
  return nullptr;
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
  auto& app = *static_cast<AppState*>(data);
  const PackageIdentity& package = app.context.package;
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, package.name.c_str());
  webkit_application_info_set_version(info, version_part(package.version.major),
                                      version_part(package.version.minor),
                                      version_part(package.version.patch));
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_create_web_view), data);
}

}  // namespace

void allow_automation(AppState& app, WebKitWebContext* context) {
  webkit_web_context_set_automation_allowed(context, TRUE);
  g_signal_connect(context, "automation-started", G_CALLBACK(on_automation_started), &app);
}

void end_with_automated_view(AppState& app, WebKitWebView* view) {
  // The driver ends a session by closing its window: the program ends with it.
  g_signal_connect(view, "close", G_CALLBACK(+[](WebKitWebView*, gpointer data) {
                     static_cast<AppState*>(data)->handle().exit(0);
                   }),
                   &app);
}

}  // namespace keldrin::shell::detail
