// The application menu as a platform-neutral model, and its rendering as the GtkApplication's
// menubar. Labels are stored the way the menu toolkit stores them (an ampersand marks a
// mnemonic, two show one); accelerators are written with macOS modifier names ("Command+Q",
// "Option+Command+H"), and Command becomes Ctrl when rendered here.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "keldrin/base/result.hpp"

using GtkApplication = struct _GtkApplication;

namespace keldrin::shell {

// The standard items of the menu toolkit; each performs its usual action and raises no menu
// event.
enum class StandardAction {
  about,
  services,
  hide,
  hide_others,
  quit,
  close_window,
  undo,
  redo,
  cut,
  copy,
  paste,
  select_all,
  toggle_full_screen,
  minimize,
  zoom,
};

// What a submenu is to the system besides a list of items.
enum class SubmenuRole { none, window_menu, help_menu };

class MenuItem {
 public:
  enum class Kind { normal, standard, separator, submenu };

  // An item of the program's own: activating it raises a menu event with `id`.
  static MenuItem normal(std::string id, std::string text, bool enabled,
                         std::optional<std::string> accelerator);
  static MenuItem separator();
  static MenuItem standard(StandardAction action, std::string text,
                           std::optional<std::string> accelerator = std::nullopt);
  static MenuItem submenu(std::string text, std::vector<MenuItem> items,
                          SubmenuRole role = SubmenuRole::none);

  Kind kind() const { return kind_; }
  bool is_submenu() const { return kind_ == Kind::submenu; }
  // Own items: the id given; standard items: the action's name; others: empty.
  const std::string& id() const { return id_; }
  const std::string& text() const { return text_; }  // the stored label
  bool enabled() const { return enabled_; }
  const std::optional<std::string>& accelerator() const { return accelerator_; }
  std::optional<StandardAction> action() const { return action_; }
  SubmenuRole role() const { return role_; }

  std::span<const MenuItem> items() const { return items_; }
  // Inserts into a submenu; `position` may be at most the number of items.
  Status insert(MenuItem item, std::size_t position);

 private:
  MenuItem(Kind kind, std::string id, std::string text) noexcept;

  Kind kind_;
  std::string id_;
  std::string text_;
  bool enabled_ = true;
  std::optional<std::string> accelerator_;
  std::optional<StandardAction> action_;
  SubmenuRole role_ = SubmenuRole::none;
  std::vector<MenuItem> items_;
};

class Menu {
 public:
  Menu() = default;
  explicit Menu(std::vector<MenuItem> items) : items_(std::move(items)) {}

  std::span<const MenuItem> items() const { return items_; }
  std::span<MenuItem> items() { return items_; }

 private:
  std::vector<MenuItem> items_;
};

std::string_view standard_action_name(StandardAction action);

// The window shell's default application menu: the application submenu titled `app_name`,
// then File, Edit, View, Window and Help. `display_name` is the name the system lists the
// running application under; empty leaves the About, Hide and Quit labels as the bare word.
Menu default_app_menu(std::string_view app_name, std::string_view display_name);

// A stored label as shown: mnemonic markers removed, "&&" shown as "&".
std::string shown_label(std::string_view stored);
// A stored label in GTK's mnemonic syntax (underscore marks, "__" for a literal one).
std::string gtk_label(std::string_view stored);
// An accelerator in GTK's syntax ("Option+Command+H" -> "<Primary><Alt>h"); empty when the
// text names no key or an unknown modifier.
std::string gtk_accelerator(std::string_view accelerator);

// What the rendered menu calls back into: the application's name and version for About, how
// to quit, and the listener for the program's own items.
struct MenuContext {
  std::string app_name;
  std::string version;
  std::function<void()> quit;
  std::function<void(const std::string& id)> on_item;
  // The application's icon at larger sizes, PNG-encoded (constant data); About shows the one
  // drawn for its logo's size, or the windows' own icon when there is none.
  std::span<const std::span<const std::uint8_t>> icon_images;
};

// Makes `menu` the application's menubar with an action per item (taking down the menu and
// actions installed before) and routes activations: standard items act on the active window
// and its web view, own items call `context.on_item` with their id.
Status install_app_menu(GtkApplication* app, const Menu& menu, MenuContext context);

// Replaces only the listener of the program's own items of the installed menu.
Status set_menu_listener(GtkApplication* app, std::function<void(const std::string& id)> on_item);

// ---- The menu of a running application -------------------------------------------------

class AppHandle;

// An activation of one of the program's own menu items.
struct MenuEvent {
  std::string id;
};
using MenuEventListener = std::function<void(AppHandle&, const MenuEvent&)>;

// A fresh copy of the default menu for this application (its product name and display name).
Menu default_app_menu(const AppHandle& app);

// Sets `menu` as the application menu, replacing the one set before. About shows the
// package's name and version; Quit ends the event loop with status 0.
Status set_app_menu(AppHandle& app, const Menu& menu);

// Registers the application-wide listener of the program's own menu items.
Status on_menu_event(AppHandle& app, MenuEventListener listener);

}  // namespace keldrin::shell
