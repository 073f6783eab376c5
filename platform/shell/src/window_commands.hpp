// The window shell's built-in plugins other than events: the window and application commands
// the page may call, and the plugins whose commands have no counterpart on this desktop.
#pragma once

#include <vector>

#include "keldrin/shell/app.hpp"

namespace keldrin::shell::detail {

Plugin window_plugin();
Plugin app_plugin();

// Every built-in plugin, in the order the shell registers them: paths, events, windows, web
// views, application, resources, images, menus, tray.
std::vector<Plugin> builtin_plugins();

}  // namespace keldrin::shell::detail
