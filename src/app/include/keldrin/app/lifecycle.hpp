// The setup hook and the listeners of menu, window and run events.
#pragma once

#include "keldrin/shell/app.hpp"
#include "keldrin/shell/menu.hpp"

namespace keldrin::app {

// Sets the application menu (the default one with Sign Out) and its listener.
Status setup_app(shell::AppHandle& app);
// Sign Out sends "menu-sign-out" to every page; the page's bridge signs the user out.
void handle_menu_event(shell::AppHandle& app, const shell::MenuEvent& event);
// A close request hides the window instead.
void handle_window_event(shell::Window& window, shell::WindowEvent& event);
// A reopen with no visible window shows and focuses window `main`.
void handle_run_event(shell::AppHandle& app, shell::RunEvent& event);

}  // namespace keldrin::app
