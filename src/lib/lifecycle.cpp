/*
 * Supplies hooks that do nothing: setup reports success and both listeners ignore their events.
 */
#include "keldrin/app/lifecycle.hpp"

namespace keldrin::app {

Status setup_app(shell::AppHandle&) {
  return ok_status();
}
void handle_window_event(shell::Window&, shell::WindowEvent&) {}
void handle_run_event(shell::AppHandle&, shell::RunEvent&) {}

}  // namespace keldrin::app
