/*
 * Builds the list of plugins the shell starts with and closes the gap between what they implement
 * and what the catalogue allows. builtin_plugins first collects the plugins in a fixed order, some
 * with commands of their own and some as bare names. It then passes each through add_unsupported,
 * which gives the missing commands a handler that rejects the call. The refusal takes the
 * command's name from the call itself.
 */
#include "plugins.hpp"

#include <algorithm>

namespace keldrin::shell::detail {
namespace {

// A command of the catalogue that this desktop cannot carry out.
std::string unsupported(const PageCall& call) {
  return "Command " + call.command + " is not supported on this platform";
}

// Starts without commands; its name is what add_unsupported matches against the catalogue to fill
// them in.
Plugin unavailable_plugin(std::string name) {
  Plugin plugin;
  plugin.name = std::move(name);
  return plugin;
}

}  // namespace

const Json& args_of(const PageCall& call) {
  // Static, because the function returns a reference that has to outlive it.
  static const Json kNone = Json::object();
  const auto* args = std::get_if<Json>(&call.payload);
  return args != nullptr && args->is_object() ? *args : kNone;
}

std::string invalid_arg(std::string_view key, std::string_view command, std::string_view why) {
  return "invalid args `" + std::string(key) + "` for command `" + std::string(command) +
         "`: " + std::string(why);
}

void add_unsupported(Plugin& plugin, std::span<const PluginManifest> catalogue) {
  for (const auto& manifest : catalogue) {
    if (manifest.plugin != plugin.name) continue;
    for (const auto& permission : manifest.permissions) {
      if (!permission.allows) continue;
      // This also sees the entries added by this loop, so a command allowed by two permissions
      // gets one handler.
      const bool present =
          std::any_of(plugin.commands.begin(), plugin.commands.end(),
                      [&](const auto& c) { return c.first == permission.command; });
      if (present) continue;
      plugin.commands.emplace_back(std::string(permission.command), [](AppHandle&, PageCall& call) {
        call.responder.reject(unsupported(call));
      });
    }
  }
}

std::vector<Plugin> builtin_plugins(std::span<const PluginManifest> catalogue) {
  std::vector<Plugin> plugins;
  plugins.push_back(unavailable_plugin("path"));
  plugins.push_back(event_plugin());
  plugins.push_back(window_plugin());
  plugins.push_back(unavailable_plugin("webview"));
  plugins.push_back(app_plugin());
  plugins.push_back(unavailable_plugin("resources"));
  plugins.push_back(unavailable_plugin("image"));
  plugins.push_back(unavailable_plugin("menu"));
  plugins.push_back(unavailable_plugin("tray"));
  // The window plugin's activity_name and scene_identifier belong to mobile systems; they
  // are among the commands this desktop does not offer.
  for (Plugin& plugin : plugins) add_unsupported(plugin, catalogue);
  return plugins;
}

}  // namespace keldrin::shell::detail
