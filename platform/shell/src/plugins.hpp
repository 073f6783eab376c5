// The window shell's built-in plugins, one file each, and what their commands share.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "keldrin/shell/app.hpp"

namespace keldrin::shell::detail {

Plugin event_plugin();   // event_plugin.cpp: listen, unlisten, emit, emit_to
Plugin window_plugin();  // window_plugin.cpp: the commands that act on a window
Plugin app_plugin();     // app_plugin.cpp: name, version, identifier, ...

// Event names are plain identifiers: letters, digits, '-', '/', ':' and '_'.
bool valid_event_name(std::string_view name);

// Every built-in plugin, in the order the shell registers them: paths, events, windows, web
// views, application, resources, images, menus, tray; each completed by add_unsupported.
std::vector<Plugin> builtin_plugins(std::span<const PluginManifest> catalogue);

// The call's arguments as an object (an empty one when there are none).
const Json& args_of(const PageCall& call);

// The refusal text for an argument `key` of `command` that cannot be used.
std::string invalid_arg(std::string_view key, std::string_view command, std::string_view why);

// Gives every command the catalogue lists for `plugin` and `plugin` does not carry an
// answer that names it, so a granted command this desktop cannot perform says so.
void add_unsupported(Plugin& plugin, std::span<const PluginManifest> catalogue);

}  // namespace keldrin::shell::detail
