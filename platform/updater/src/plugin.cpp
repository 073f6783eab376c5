/*
 * Exposes the updater to pages as a shell plugin with commands to check for, download and install
 * updates. Initialisation reads the settings, builds an Updater and wraps it in an UpdaterService,
 * which the command handlers reach through one shared PluginState. A handler validates its
 * arguments, then passes the service a Done that answers the page and, for downloads, a Progress
 * that sends events to it. The service does the work on its own threads and posts the answers back
 * to the main thread.
 */
#include "keldrin/updater/plugin.hpp"

#include <memory>

#include "keldrin/shell/ipc_bridge.hpp"
#include "keldrin/updater/check_helper.hpp"
#include "keldrin/updater/service.hpp"

namespace keldrin::updater {
namespace {

using nlohmann::json;

// Shared by the initialiser and the command handlers. The service is null until initialize has
// succeeded, and the handlers use it without a check, so no command may run before that.
struct PluginState {
  std::unique_ptr<UpdaterService> service;
};

// Reads an unsigned integer argument (a resource or callback id); absent is nullopt.
Result<std::optional<std::uint64_t>> read_id(const shell::PageCall& call, const char* name,
                                             const std::string& command, bool required) {
  const std::string prefix =
      "invalid args `" + std::string(name) + "` for command `" + command + "`: ";
  // A payload that is not JSON, or is JSON but not an object, counts as having no arguments, and a
  // null value counts as absent.
  const auto* args = std::get_if<json>(&call.payload);
  const auto it = args != nullptr && args->is_object() ? args->find(name) : json::const_iterator{};
  if (args == nullptr || !args->is_object() || it == args->end() || it->is_null()) {
    if (!required) return std::optional<std::uint64_t>{};
    return make_error(prefix + "command " + command + " missing required key " + name);
  }
  // Accepts 7 but refuses -1, 7.0 and "7", so the conversion below cannot wrap or truncate.
  if (!it->is_number_unsigned()) return make_error(prefix + "expected a non-negative integer");
  return std::optional<std::uint64_t>(it->get<std::uint64_t>());
}

// Moves the call's responder into a copyable answer for the service.
UpdaterService::Done answer_to(shell::PageCall& call) {
  auto responder = std::make_shared<shell::Responder>(std::move(call.responder));
  return [responder](Result<json> result) {
    if (result) {
      responder->resolve(std::move(result.value()));
    } else {
      responder->reject(result.error());
    }
  };
}

// Progress events go to the page's callback named by the call's "onEvent" argument, in the
// window that made the call, while that window lives.
UpdaterService::Progress progress_to(shell::AppHandle& app, const shell::PageCall& call,
                                     std::optional<std::uint64_t> channel) {
  // An empty Progress means no events are sent; the command itself still runs and answers.
  if (!channel) return nullptr;
  auto window = app.get_window(call.window);
  if (!window) return nullptr;
  return [window = *window, id = *channel](const json& event) {
    // Looked up again for each event, because the window can close while a download is running.
    if (auto* view = window.native_web_view()) {
      const std::uint64_t ids[] = {id};
      shell::deliver_event(view, ids, event);
    }
  };
}

// Builds the handler for commands that take an update's rid and may report progress; `run` selects
// the service method. A bad "rid" or "onEvent" rejects the call before any work starts.
shell::PluginCommand with_update(
    std::shared_ptr<PluginState> state, std::string command, bool reports_progress,
    void (UpdaterService::*run)(std::uint64_t, UpdaterService::Progress, UpdaterService::Done)) {
  return [state, command, reports_progress, run](shell::AppHandle& app, shell::PageCall& call) {
    auto rid = read_id(call, "rid", command, true);
    if (!rid) return call.responder.reject(rid.error());
    UpdaterService::Progress progress;
    if (reports_progress) {
      auto channel = read_id(call, "onEvent", command, false);
      if (!channel) return call.responder.reject(channel.error());
      progress = progress_to(app, call, channel.value());
    }
    (state->service.get()->*run)(*rid.value(), std::move(progress), answer_to(call));
  };
}

}  // namespace

shell::Plugin plugin() {
  return plugin(PluginTestOptions{});
}

// Each option that is set replaces part of the detected environment; ca_file is copied over in
// either case.
shell::Plugin plugin(PluginTestOptions options) {
  auto state = std::make_shared<PluginState>();
  shell::Plugin p;
  p.name = "updater";
  p.initialize = [state, options](shell::AppHandle& app, const json& settings) -> Status {
    auto read = settings_from_json(settings);
    if (!read) return make_error(read.error());
    auto environment = current_environment(app.package().version.to_string());
    environment.ca_file = options.ca_file;
    if (options.executable) environment.executable = *options.executable;
    // The tools and the check helper are replaced together, so that checks and downloads both
    // follow the given module path.
    if (options.release_tools_module) {
      environment.release_tools = release_tools_module(*options.release_tools_module);
      environment.check_helper = CheckHelper(check_helper_path(*options.release_tools_module));
    }
    auto updater = Updater::create(std::move(read.value()), std::move(environment));
    if (!updater) return make_error(updater.error());
    // The service answers from worker threads; this callback carries those answers over to the
    // main thread.
    state->service = std::make_unique<UpdaterService>(
        std::move(updater.value()),
        [app](std::function<void()> task) { app.run_on_main_thread(std::move(task)); });
    return ok_status();
  };
  p.commands.emplace_back("check", [state](shell::AppHandle&, shell::PageCall& call) {
    state->service->check(answer_to(call));
  });
  p.commands.emplace_back("download",
                          with_update(state, "download", true, &UpdaterService::download));
  p.commands.emplace_back(
      "download_and_install",
      with_update(state, "download_and_install", true, &UpdaterService::download_and_install));
  p.commands.emplace_back("install", [state](shell::AppHandle&, shell::PageCall& call) {
    auto rid = read_id(call, "rid", "install", true);
    if (!rid) return call.responder.reject(rid.error());
    state->service->install(*rid.value(), answer_to(call));
  });
  return p;
}

}  // namespace keldrin::updater
