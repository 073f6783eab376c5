// Internal state of the shell, shared by its source files (not part of the public API).
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "gobject_ptr.hpp"
#include "instance_lock.hpp"
#include "keldrin/shell/app.hpp"
#include "keldrin/shell/ipc_bridge.hpp"

namespace keldrin::shell::detail {

struct WindowState {
  WindowSettings settings;
  std::weak_ptr<AppState> app;
  // Owned by GTK's list of toplevels; cleared when the window is destroyed.
  GtkWindow* window = nullptr;
  WebKitWebView* web_view = nullptr;
  std::optional<LogicalSize> min_size;
  std::unique_ptr<IpcBridge> bridge;  // page calls of this window's web view
  guint show_fallback = 0;  // timer that shows the window if the page never finishes loading
  bool shown_once = false;
  // Recovery from a web process that died: the page is loaded again a few times in a row.
  GtkOverlay* overlay = nullptr;  // over the web view: the window buttons, a notice
  GtkWidget* notice = nullptr;    // what the window says about it, while it says it
  guint notice_timer = 0;         // takes a passing notice down
  guint steady_timer = 0;         // forgets the reloads once the page has run a while
  int page_reloads = 0;           // reloads since the page last ran a while
};

// A quit waiting for the pages' answers.
struct QuitWait {
  std::weak_ptr<AppState> app;
  int unanswered = 0;
  guint timer = 0;
  GObjectPtr<GCancellable> cancel;
  bool over = false;
};

struct AppState : std::enable_shared_from_this<AppState> {
  AppContext context;
  std::vector<Plugin> plugins;
  CommandRouter router;
  SetupHook setup;
  std::vector<WindowEventListener> window_listeners;
  RunEventCallback run_listener;
  PageWordSource page_words;

  GObjectPtr<GtkApplication> application;
  GObjectPtr<WebKitWebContext> web_context;
  std::map<std::string, std::shared_ptr<WindowState>, std::less<>> windows;

  struct EventListener {
    std::string window;
    std::string event;
    std::uint64_t id;
    std::uint64_t callback;
  };
  std::vector<EventListener> event_listeners;
  std::uint64_t next_event_id = 1;

  // A WebDriver client may drive the web view (the end-to-end tests; never by default).
  bool automation = false;
  bool automation_view_handed_out = false;

  // Without a session bus: this instance's lock, or word that another instance runs.
  std::optional<InstanceLock> instance_lock;
  bool another_instance = false;

  std::chrono::milliseconds quit_grace = kQuitGrace;
  std::shared_ptr<QuitWait> quitting;  // while a quit waits for the pages

  bool ready = false;
  int exit_code = 0;
  std::optional<std::string> fatal;  // a failure inside the loop, re-raised after it ends

  AppHandle handle() { return AppHandle(weak_from_this()); }
  void emit_window_event(WindowState& window, WindowEvent& event);
  void emit_run_event(RunEvent& event);
};

// Registers the private origin on `context`, answered from the context's AssetTable.
void register_private_scheme(AppState& app, WebKitWebContext* context);

// Creates a window from its settings and starts loading its page.
Result<std::shared_ptr<WindowState>> create_window(AppState& app, const WindowSettings& settings);

// Lets a WebDriver session drive `context`'s web views, starting on window `main`'s.
void allow_automation(AppState& app, WebKitWebContext* context);
// Ends the program when the driver closes `view`.
void end_with_automated_view(AppState& app, WebKitWebView* view);

// Page-side extensions of the shell (bridge object, drag regions, ...), installed into
// every window's content manager before its page loads.
void install_page_extensions(AppState& app, const std::shared_ptr<WindowState>& window,
                             WebKitUserContentManager* content);

}  // namespace keldrin::shell::detail
