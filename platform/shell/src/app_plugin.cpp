/*
 * Builds the plugin that answers a page's questions about the running program. A constant table
 * pairs command names with functions that resolve the call at once, and app_plugin copies it into
 * the plugin's command list. Builder::build later registers each entry under the plugin prefix, as
 * in app|version.
 */
#include <webkit2/webkit2.h>

#include "plugins.hpp"

namespace keldrin::shell::detail {
namespace {

std::string shell_version() {
  // These calls report the library loaded at run time, not the headers compiled against.
  return "webkitgtk " + std::to_string(webkit_get_major_version()) + "." +
         std::to_string(webkit_get_minor_version()) + "." +
         std::to_string(webkit_get_micro_version());
}

using AppCommand = void (*)(AppHandle&, PageCall&);

// Plain function pointers allow no captures, so program state arrives through the AppHandle.
constexpr std::pair<std::string_view, AppCommand> kAppCommands[] = {
    {"name", [](AppHandle& app, PageCall& call) { call.responder.resolve(app.package().name); }},
    {"version", [](AppHandle& app,
                   PageCall& call) { call.responder.resolve(app.package().version.to_string()); }},
    {"identifier",
     [](AppHandle& app, PageCall& call) { call.responder.resolve(app.config().identifier); }},
    {"shell_version", [](AppHandle&, PageCall& call) { call.responder.resolve(shell_version()); }},
    // The program runs from its install tree, not from one of the platform's package formats.
    {"bundle_type", [](AppHandle&, PageCall& call) { call.responder.resolve(nullptr); }},
    {"supports_multiple_windows", [](AppHandle&, PageCall& call) { call.responder.resolve(true); }},
};

}  // namespace

Plugin app_plugin() {
  Plugin plugin;
  plugin.name = "app";
  for (const auto& [name, command] : kAppCommands) {
    plugin.commands.emplace_back(std::string(name), command);
  }
  return plugin;
}

}  // namespace keldrin::shell::detail
