// The setup hook and the listeners installed at start-up: the application menu with its
// Sign Out item, close-hides-the-window, and showing the window again on reopen.
#include "keldrin/app/lifecycle.hpp"

namespace keldrin::app {

namespace {
constexpr std::string_view kSignOutId = "sign-out";
constexpr std::string_view kSignOutEvent = "menu-sign-out";
constexpr std::string_view kMainWindow = "main";
}  // namespace

Status setup_app(shell::AppHandle& app) {
  shell::Menu menu = shell::default_app_menu(app);
  auto items = menu.items();
  if (!items.empty() && items.front().is_submenu()) {
    shell::MenuItem& app_submenu = items.front();
    const std::size_t n = app_submenu.items().size();
    // Just before the last item (Quit), followed by a separator.
    auto sign_out =
        shell::MenuItem::normal(std::string(kSignOutId), "Sign Out", true, std::nullopt);
    if (auto r = app_submenu.insert(std::move(sign_out), n == 0 ? 0 : n - 1); !r) return r;
    if (auto r = app_submenu.insert(shell::MenuItem::separator(), n == 0 ? 1 : n); !r) return r;
  }
  if (auto r = shell::set_app_menu(app, menu); !r) return r;
  return shell::on_menu_event(app, handle_menu_event);
}

void handle_menu_event(shell::AppHandle& app, const shell::MenuEvent& event) {
  if (event.id != kSignOutId) return;
  // The page's bridge signs out; the window shell does nothing else here.
  (void)app.emit(kSignOutEvent, nullptr);
}

void handle_window_event(shell::Window& window, shell::WindowEvent& event) {
  if (event.kind() != shell::WindowEventKind::close_requested) return;
  // Closing only hides: the page keeps running and a reopen shows it as it was.
  event.prevent_close();
  (void)window.hide();
}

void handle_run_event(shell::AppHandle& app, shell::RunEvent& event) {
  if (event.kind() != shell::RunEventKind::reopen || event.has_visible_windows()) return;
  if (auto window = app.get_window(kMainWindow)) {
    (void)window->show();
    (void)window->set_focus();
  }
}

}  // namespace keldrin::app
