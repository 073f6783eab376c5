// The setup hook and the listeners of window and run events.
#pragma once

#include "keldrin/shell/app.hpp"

namespace keldrin::app {

Status setup_app(shell::AppHandle& app);
void handle_window_event(shell::Window& window, shell::WindowEvent& event);
void handle_run_event(shell::AppHandle& app, shell::RunEvent& event);

}  // namespace keldrin::app
