// The window shell: builder, application and the handle given to every callback.
//
//   auto app = shell::Builder::default_builder()
//                  .plugin(updater_plugin())            // commands "plugin:updater|..."
//                  .plugin(shell::process_plugin())     // "plugin:process|exit", "|restart"
//                  .invoke_handler(dispatch_command)    // the program's own commands
//                  .setup(setup_app)                    // after window `main` exists
//                  .on_window_event(handle_window_event)
//                  .build(std::move(context));          // Result<App>
//   int status = app.value().run(handle_run_event);     // returns when the loop ends
//
// Everything runs on the main thread: build, the event loop and every callback. Other
// threads hand work back with AppHandle::run_on_main_thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "keldrin/base/result.hpp"
#include "keldrin/shell/context.hpp"
#include "keldrin/shell/page_call.hpp"
#include "keldrin/shell/router.hpp"
#include "keldrin/shell/serving.hpp"
#include "keldrin/shell/window.hpp"

using GtkApplication = struct _GtkApplication;

namespace keldrin::shell {

namespace detail {
struct AppState;
}

class AppHandle;

// A plugin: a named set of commands, each called by the page as "plugin:<name>|<command>"
// once the grant table admits it.
using PluginCommand = std::function<void(AppHandle&, PageCall&)>;
struct Plugin {
  std::string name;
  // Called once while the application is built, with the plugin's entry of the
  // configuration's plugin settings (null when there is none). An error fails the build.
  std::function<Status(AppHandle&, const nlohmann::json& settings)> initialize;
  // Command name (without the "plugin:<name>|" prefix) -> its handler. A handler answers
  // through call.responder, now or later (move the responder out to answer later, on the
  // main thread: see AppHandle::run_on_main_thread).
  std::vector<std::pair<std::string, PluginCommand>> commands;
};

// The program's command handler: claims and answers its own commands, returns false
// without answering for any other name (the shell then answers "Command <name> not found").
using CommandHandler = CommandRouter::CommandHandler;
using SetupHook = std::function<Status(AppHandle&)>;
using WindowEventListener = std::function<void(Window&, WindowEvent&)>;
// The program's words for its pages and their values now (see PageWord). Called on the main
// thread each time the web view asks for a file, so a page gets the values of that moment.
using PageWordSource = std::function<PageWords()>;

enum class RunEventKind {
  ready,           // windows created and the setup hook returned
  reopen,          // the program was launched again while running (the Dock click)
  exit_requested,  // may be prevented with RunEvent::prevent_exit
  exit,            // the loop is about to end
};

class RunEvent {
 public:
  RunEvent(RunEventKind kind, bool has_visible_windows = false, int exit_code = 0)
      : kind_(kind), has_visible_windows_(has_visible_windows), exit_code_(exit_code) {}
  RunEventKind kind() const { return kind_; }
  bool has_visible_windows() const { return has_visible_windows_; }  // reopen only
  int exit_code() const { return exit_code_; }
  void prevent_exit() { exit_prevented_ = true; }
  bool exit_prevented() const { return exit_prevented_; }

 private:
  RunEventKind kind_;
  bool has_visible_windows_;
  int exit_code_;
  bool exit_prevented_ = false;
};

class AppHandle;
using RunEventCallback = std::function<void(AppHandle&, RunEvent&)>;

// Enough for a page to write what it keeps on disk and send its saves; short enough that a
// page that never answers does not hold a quit, nor the end of a desktop session, noticeably.
inline constexpr std::chrono::milliseconds kQuitGrace{2000};

// Shared access to the running application; copyable, main thread only unless noted.
class AppHandle {
 public:
  explicit AppHandle(std::weak_ptr<detail::AppState> state);

  std::optional<Window> get_window(std::string_view label) const;
  std::vector<Window> windows() const;

  // Page listeners of events (the events plugin keeps them here): `callback_id` is the
  // page's callback (the bridge object's transformCallback); returns the listener's id.
  std::uint64_t listen(std::string_view window_label, std::string_view event,
                       std::uint64_t callback_id);
  void unlisten(std::string_view event, std::uint64_t event_id);
  // Drops every listener of the window's page (it navigated: its callbacks are gone).
  void forget_listeners(std::string_view window_label);

  // Delivers `event` with `payload` ({event, id, payload}) to its listeners in every
  // window / in window `label`.
  Status emit(std::string_view event, const nlohmann::json& payload);
  Status emit_to(std::string_view label, std::string_view event, const nlohmann::json& payload);

  // Ends the event loop; run() returns `code`. Raises exit_requested first.
  void exit(int code);
  // Quits as a person or the system asks to (the menu's Quit, its key, SIGTERM, SIGINT):
  // every page is first given the moment to keep its work (the bridge's quit handlers), and
  // exit(0) follows once all have answered or the builder's quit grace has passed, whichever
  // comes first. Asked again meanwhile, it exits at once.
  void quit();
  // Starts the program anew and ends this process.
  void restart();

  const AppContext& context() const;
  const ShellConfig& config() const { return context().config; }
  const PackageIdentity& package() const { return context().package; }

  // Thread-safe: queues `task` to run on the main thread's event loop.
  void run_on_main_thread(std::function<void()> task) const;

  // Admits and routes one page call, as if the page had made it: plugin commands to their
  // plugin (after the grant table), everything else to the command handler.
  void dispatch(PageCall call) const;

  // The native application object, for the platform layer (menus). Non-owning.
  GtkApplication* native_application() const;

 private:
  std::shared_ptr<detail::AppState> lock() const;
  std::weak_ptr<detail::AppState> state_;
};

class App {
 public:
  explicit App(std::shared_ptr<detail::AppState> state);
  App(App&&) noexcept;
  App& operator=(App&&) noexcept;
  ~App();

  AppHandle handle() const;
  // Runs the event loop until the application quits and returns its exit code. A window
  // that cannot be created or a failing setup hook panics ("Failed to setup app: ...").
  int run(RunEventCallback on_run_event);

 private:
  std::shared_ptr<detail::AppState> state_;
};

class Builder {
 public:
  static Builder default_builder() { return Builder{}; }

  Builder& plugin(Plugin plugin);
  Builder& invoke_handler(CommandHandler handler);
  Builder& setup(SetupHook hook);
  Builder& on_window_event(WindowEventListener listener);
  // Lets a WebDriver client (WebKitWebDriver) drive the main window's web view. Off unless
  // asked for; only the end-to-end tests ask.
  Builder& allow_automation(bool allowed);
  // Words replaced in every page served at the private origin; none by default.
  Builder& page_words(PageWordSource source);
  // How long quit() waits for the pages to answer; kQuitGrace by default.
  Builder& quit_grace(std::chrono::milliseconds grace);

  // Makes the application from the context: registers the plugins (initialising each
  // with its settings) and prepares the event loop. Windows are created at the ready
  // event inside App::run.
  Result<App> build(AppContext context);

 private:
  std::vector<Plugin> plugins_;
  CommandHandler handler_;
  SetupHook setup_;
  std::vector<WindowEventListener> window_listeners_;
  bool automation_ = false;
  PageWordSource page_words_;
  std::chrono::milliseconds quit_grace_ = kQuitGrace;
};

// The process-control plugin ("process"): commands "exit" ({code}) and "restart".
Plugin process_plugin();

}  // namespace keldrin::shell
