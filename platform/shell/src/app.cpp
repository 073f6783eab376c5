#include <gio/gio.h>
#include <glib-unix.h>
#include <unistd.h>

#include <climits>
#include <csignal>

#include "app_state.hpp"
#include "keldrin/base/panic.hpp"
#include "plugins.hpp"

namespace keldrin::shell {

using detail::AppState;

// ---- AppState ---------------------------------------------------------------------------

void AppState::emit_window_event(detail::WindowState& window, WindowEvent& event) {
  auto self = shared_from_this();  // a listener may drop the last outside reference
  auto state = windows.find(window.settings.label);
  if (state == windows.end()) return;
  Window handle(state->second);
  for (auto& listener : window_listeners) listener(handle, event);
}

void AppState::emit_run_event(RunEvent& event) {
  if (!run_listener) return;
  auto self = shared_from_this();
  AppHandle h = handle();
  run_listener(h, event);
}

// ---- AppHandle --------------------------------------------------------------------------

AppHandle::AppHandle(std::weak_ptr<AppState> state) : state_(std::move(state)) {}

std::shared_ptr<AppState> AppHandle::lock() const {
  auto state = state_.lock();
  if (!state) panic("the application is gone");
  return state;
}

std::optional<Window> AppHandle::get_window(std::string_view label) const {
  auto state = lock();
  auto it = state->windows.find(label);
  if (it == state->windows.end() || it->second->window == nullptr) return std::nullopt;
  return Window(it->second);
}

std::vector<Window> AppHandle::windows() const {
  std::vector<Window> out;
  for (auto& [label, window] : lock()->windows) {
    if (window->window != nullptr) out.emplace_back(window);
  }
  return out;
}

std::uint64_t AppHandle::listen(std::string_view window_label, std::string_view event,
                                std::uint64_t callback_id) {
  auto state = lock();
  const std::uint64_t id = state->next_event_id++;
  state->event_listeners.push_back(
      {std::string(window_label), std::string(event), id, callback_id});
  return id;
}

void AppHandle::unlisten(std::string_view event, std::uint64_t event_id) {
  auto& listeners = lock()->event_listeners;
  std::erase_if(listeners, [&](const AppState::EventListener& l) {
    return l.event == event && l.id == event_id;
  });
}

void AppHandle::forget_listeners(std::string_view window_label) {
  std::erase_if(lock()->event_listeners,
                [&](const AppState::EventListener& l) { return l.window == window_label; });
}

namespace {
Status deliver(AppState& state, std::optional<std::string_view> label, std::string_view event,
               const nlohmann::json& payload) {
  // A listener may unlisten while its event is delivered: deliver from a copy.
  const auto listeners = state.event_listeners;
  for (const auto& l : listeners) {
    if (l.event != event || (label && l.window != *label)) continue;
    auto window = state.windows.find(l.window);
    if (window == state.windows.end() || window->second->web_view == nullptr) continue;
    const std::uint64_t ids[] = {l.callback};
    deliver_event(window->second->web_view, ids,
                  {{"event", std::string(event)}, {"id", l.id}, {"payload", payload}});
  }
  return ok_status();
}
}  // namespace

Status AppHandle::emit(std::string_view event, const nlohmann::json& payload) {
  return deliver(*lock(), std::nullopt, event, payload);
}

Status AppHandle::emit_to(std::string_view label, std::string_view event,
                          const nlohmann::json& payload) {
  auto state = lock();
  if (!state->windows.contains(label)) return make_error("window not found: " + std::string(label));
  return deliver(*state, label, event, payload);
}

void AppHandle::exit(int code) {
  auto state = lock();
  RunEvent request(RunEventKind::exit_requested, false, code);
  state->emit_run_event(request);
  if (request.exit_prevented()) return;
  state->exit_code = code;
  g_application_quit(G_APPLICATION(state->application.get()));
}

namespace {

// Ends a quit's wait once: the pages answered, the grace ran out, or the quit was asked again.
void end_quit_wait(std::shared_ptr<detail::QuitWait> wait) {
  if (wait->over) return;
  wait->over = true;
  if (wait->timer != 0) g_source_remove(wait->timer);
  wait->timer = 0;
  g_cancellable_cancel(wait->cancel.get());
  auto state = wait->app.lock();
  if (!state) return;
  if (state->quitting == wait) state->quitting.reset();
  // An exit prevented by the run-event listener leaves the next quit to ask the pages again.
  state->handle().exit(0);
}

}  // namespace

void AppHandle::quit() {
  auto state = lock();
  if (state->quitting) {
    end_quit_wait(state->quitting);
    return;
  }
  auto wait = std::make_shared<detail::QuitWait>();
  wait->app = state;
  wait->cancel.reset(g_cancellable_new());
  state->quitting = wait;
  for (auto& [label, window] : state->windows) {
    if (window->web_view == nullptr) continue;
    ++wait->unanswered;
    finish_page(window->web_view, wait->cancel.get(), [wait] {
      if (--wait->unanswered == 0) end_quit_wait(wait);
    });
  }
  if (wait->unanswered == 0) {
    end_quit_wait(wait);
    return;
  }
  wait->timer = g_timeout_add_full(
      G_PRIORITY_DEFAULT, static_cast<guint>(state->quit_grace.count()),
      +[](gpointer data) -> gboolean {
        auto& kept = *static_cast<std::shared_ptr<detail::QuitWait>*>(data);
        kept->timer = 0;  // this source ends with this call
        end_quit_wait(kept);
        return G_SOURCE_REMOVE;
      },
      new std::shared_ptr<detail::QuitWait>(wait),
      +[](gpointer data) { delete static_cast<std::shared_ptr<detail::QuitWait>*>(data); });
}

void AppHandle::restart() {
  char path[PATH_MAX];
  const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  if (n > 0) {
    path[n] = '\0';
    char* argv[] = {path, nullptr};
    // The new instance must not find this one still registered: it would only activate it.
    g_application_quit(G_APPLICATION(lock()->application.get()));
    GError* error = nullptr;
    g_spawn_async(nullptr, argv, nullptr, G_SPAWN_DEFAULT, nullptr, nullptr, nullptr, &error);
    if (error) g_error_free(error);
  }
  exit(0);
}

const AppContext& AppHandle::context() const {
  return lock()->context;
}

void AppHandle::run_on_main_thread(std::function<void()> task) const {
  auto* boxed = new std::function<void()>(std::move(task));  // owned by the idle source
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      boxed, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

void AppHandle::dispatch(PageCall call) const {
  lock()->router.route(std::move(call));
}

GtkApplication* AppHandle::native_application() const {
  return lock()->application.get();
}

// ---- App --------------------------------------------------------------------------------

App::App(std::shared_ptr<AppState> state) : state_(std::move(state)) {}
App::App(App&&) noexcept = default;
App& App::operator=(App&&) noexcept = default;
App::~App() = default;

AppHandle App::handle() const {
  return AppHandle(state_);
}

namespace {

bool any_window_visible(AppState& state) {
  for (auto& [label, w] : state.windows) {
    if (w->window != nullptr && gtk_widget_get_visible(GTK_WIDGET(w->window))) return true;
  }
  return false;
}

// The program was launched once more while this instance runs.
void reopen(AppState& state) {
  if (!state.ready) return;
  RunEvent event(RunEventKind::reopen, any_window_visible(state));
  state.emit_run_event(event);
}

void on_activate(GApplication*, gpointer data) {
  auto& state = *static_cast<AppState*>(data);
  if (state.ready) {
    reopen(state);
    return;
  }
  state.ready = true;
  // The application stays alive while its windows are hidden; only exit() ends it.
  g_application_hold(G_APPLICATION(state.application.get()));

  state.web_context.reset(webkit_web_context_new());
  detail::register_private_scheme(state, state.web_context.get());
  if (state.automation) detail::allow_automation(state, state.web_context.get());

  for (const WindowSettings& settings : state.context.config.app.windows) {
    if (!settings.create) continue;
    auto window = detail::create_window(state, settings);
    if (!window) {
      state.fatal = "Failed to setup app: " + window.error();
      g_application_quit(G_APPLICATION(state.application.get()));
      return;
    }
  }
  if (state.setup) {
    AppHandle h = state.handle();
    if (auto r = state.setup(h); !r) {
      state.fatal = "Failed to setup app: error encountered during setup hook: " + r.error();
      g_application_quit(G_APPLICATION(state.application.get()));
      return;
    }
  }
  RunEvent ready(RunEventKind::ready);
  state.emit_run_event(ready);
}

// Called from the main loop (g_unix_signal_add), never inside the signal handler itself, so
// the pages may be asked as for Quit; a second signal quits at once.
gboolean on_terminate_signal(gpointer data) {
  static_cast<AppState*>(data)->handle().quit();
  return G_SOURCE_CONTINUE;
}

bool session_bus_available() {
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (error) g_error_free(error);
  if (!bus) return false;
  g_object_unref(bus);
  return true;
}

}  // namespace

int App::run(RunEventCallback on_run_event) {
  AppState& state = *state_;
  // Another instance runs and was asked to show itself: this launch ends there, as one
  // activated over the session bus does.
  if (state.another_instance) return 0;
  if (state.instance_lock) state.instance_lock->listen([&state] { reopen(state); });
  state.run_listener = std::move(on_run_event);
  GApplication* application = G_APPLICATION(state.application.get());
  const gulong activate =
      g_signal_connect(application, "activate", G_CALLBACK(on_activate), &state);
  const guint term = g_unix_signal_add(SIGTERM, on_terminate_signal, &state);
  const guint interrupt = g_unix_signal_add(SIGINT, on_terminate_signal, &state);

  // No arguments are passed on: the program reads no command line.
  const int status = g_application_run(application, 0, nullptr);

  g_source_remove(term);
  g_source_remove(interrupt);
  g_signal_handler_disconnect(application, activate);
  if (state.fatal) panic(*state.fatal);
  if (state.ready) {
    RunEvent exit(RunEventKind::exit, false, state.exit_code);
    state.emit_run_event(exit);
  }
  // Windows go before the web context they were made with.
  for (auto& [label, w] : state.windows) {
    if (w->window != nullptr) gtk_widget_destroy(GTK_WIDGET(w->window));
  }
  return state.ready ? state.exit_code : status;
}

// ---- Builder ----------------------------------------------------------------------------

Builder& Builder::plugin(Plugin p) {
  plugins_.push_back(std::move(p));
  return *this;
}
Builder& Builder::invoke_handler(CommandHandler handler) {
  handler_ = std::move(handler);
  return *this;
}
Builder& Builder::setup(SetupHook hook) {
  setup_ = std::move(hook);
  return *this;
}
Builder& Builder::on_window_event(WindowEventListener listener) {
  window_listeners_.push_back(std::move(listener));
  return *this;
}
Builder& Builder::allow_automation(bool allowed) {
  automation_ = allowed;
  return *this;
}
Builder& Builder::page_words(PageWordSource source) {
  page_words_ = std::move(source);
  return *this;
}
Builder& Builder::quit_grace(std::chrono::milliseconds grace) {
  quit_grace_ = grace;
  return *this;
}

Result<App> Builder::build(AppContext context) {
  // WebKitGTK's DMA-BUF renderer leaves the window blank on some GPU stacks and costs
  // memory where there is no GPU; a user who sets the variable keeps their choice.
  g_setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", FALSE);
  // A page's start-up code mostly runs a few hundred times and never again, yet at
  // JavaScriptCore's usual warm-up its optimizing tier compiled it in the middle of the start
  // and left the web process about 6 MB larger. Five times that warm-up keeps start-up code out
  // of that tier; code that stays hot, such as typing into a long story, still reaches it. The
  // web process inherits this environment; a value the user set wins.
  g_setenv("JSC_thresholdForOptimizeAfterWarmUp", "5000", FALSE);
  if (!gtk_init_check(nullptr, nullptr)) return make_error("cannot open the display");
  auto state = std::make_shared<AppState>();
  state->context = std::move(context);
  state->plugins = std::move(plugins_);
  // The shell's own command sets come after the program's plugins.
  for (Plugin& builtin : detail::builtin_plugins(state->context.catalogue)) {
    state->plugins.push_back(std::move(builtin));
  }
  state->router.set_command_handler(std::move(handler_));
  // The router has admitted the origin and the window; plugin commands also need a grant.
  AppState* raw = state.get();  // the router lives inside the state
  state->router.set_plugin_admission([raw](const PageCall& call) {
    if (raw->context.grants == nullptr) return false;
    return !refuse_command(*raw->context.grants, call.command,
                           PageCaller{OriginKind::local, call.window})
                .has_value();
  });
  state->setup = std::move(setup_);
  state->window_listeners = std::move(window_listeners_);
  state->automation = automation_;
  state->page_words = std::move(page_words_);
  state->quit_grace = quit_grace_;

  // One instance per user session: a second launch activates the first, over the session
  // bus, or without one through the lock in the user's runtime folder.
  const bool bus = session_bus_available();
  const GApplicationFlags flags = bus ? G_APPLICATION_DEFAULT_FLAGS : G_APPLICATION_NON_UNIQUE;
  const std::string& id = state->context.config.identifier;
  if (!g_application_id_is_valid(id.c_str())) return make_error("invalid application id: " + id);
  if (!bus) {
    auto claim = detail::InstanceClaim::take(id);
    if (auto* lock = std::get_if<detail::InstanceLock>(&claim)) {
      state->instance_lock.emplace(std::move(*lock));
    } else {
      // Unguarded (no runtime folder to lock in): the program runs on its own.
      state->another_instance = std::holds_alternative<detail::AnotherInstance>(claim);
    }
  }
  state->application.reset(gtk_application_new(id.c_str(), flags));

  // Plugin settings are read once here, the plugins in the order they were registered.
  AppHandle handle = state->handle();
  for (Plugin& plugin : state->plugins) {
    if (!plugin.initialize) continue;
    const auto& settings = state->context.config.plugins;
    auto entry = settings.find(plugin.name);
    const nlohmann::json none;
    if (auto r = plugin.initialize(handle, entry == settings.end() ? none : entry->second); !r) {
      return make_error("plugin " + plugin.name + " failed to initialise: " + r.error());
    }
  }
  std::weak_ptr<AppState> weak = state;
  for (Plugin& plugin : state->plugins) {
    for (auto& [command, run] : plugin.commands) {
      state->router.add_plugin_command(std::string(kPluginPrefix) + plugin.name + "|" + command,
                                       [weak, run = std::move(run)](PageCall& call) {
                                         AppHandle app(weak);
                                         run(app, call);
                                       });
    }
  }
  return App(std::move(state));
}

}  // namespace keldrin::shell
