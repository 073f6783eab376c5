/*
 * Builds the menu model and translates its labels and accelerators into GTK's notation. Labels are
 * stored as written, with "&" before a mnemonic and "&&" for a plain ampersand; walk_label is the
 * one reader of that rule, and shown_label and gtk_label differ only in what they do with the
 * characters it hands them. Accelerators are also stored untranslated, so a bad one shows up in
 * gtk_accelerator as an empty result and not when the item is made.
 */
#include <algorithm>
#include <array>
#include <cctype>
#include <keldrin/shell/menu.hpp>
#include <utility>

namespace keldrin::shell {

MenuItem::MenuItem(Kind kind, std::string id, std::string text) noexcept
    : kind_(kind), id_(std::move(id)), text_(std::move(text)) {}

MenuItem MenuItem::normal(std::string id, std::string text, bool enabled,
                          std::optional<std::string> accelerator) {
  MenuItem item(Kind::normal, std::move(id), std::move(text));
  item.enabled_ = enabled;
  item.accelerator_ = std::move(accelerator);
  return item;
}

MenuItem MenuItem::separator() {
  return MenuItem(Kind::separator, {}, {});
}

// The id is not the caller's to choose: it comes from the action, so two items with the same
// action share one id, as the two Close Window items of the default menu do.
MenuItem MenuItem::standard(StandardAction action, std::string text,
                            std::optional<std::string> accelerator) {
  MenuItem item(Kind::standard, std::string(standard_action_name(action)), std::move(text));
  item.action_ = action;
  item.accelerator_ = std::move(accelerator);
  return item;
}

MenuItem MenuItem::submenu(std::string text, std::vector<MenuItem> items, SubmenuRole role) {
  MenuItem item(Kind::submenu, {}, std::move(text));
  item.items_ = std::move(items);
  item.role_ = role;
  return item;
}

Status MenuItem::insert(MenuItem item, std::size_t position) {
  if (kind_ != Kind::submenu) return make_error("only a submenu holds items");
  // A position equal to the size appends: with 3 items, 0 to 3 are accepted and 4 is an error. The
  // check must come before the iterator arithmetic, which is undefined past the end.
  if (position > items_.size()) {
    return make_error("position " + std::to_string(position) + " is past the end of a submenu of " +
                      std::to_string(items_.size()) + " items");
  }
  items_.insert(items_.begin() + static_cast<std::ptrdiff_t>(position), std::move(item));
  return ok_status();
}

std::string_view standard_action_name(StandardAction action) {
  // Indexed by the enumerator's value, so the order here must follow StandardAction, and a new
  // action needs its name at the same place. The names also become item ids.
  static constexpr std::array<std::string_view, 15> kNames = {
      "about", "services", "hide", "hide-others", "quit",       "close-window",       "undo",
      "redo",  "cut",      "copy", "paste",       "select-all", "toggle-full-screen", "minimize",
      "zoom"};
  return kNames[static_cast<std::size_t>(action)];
}

namespace {

// The shown name must survive the mnemonic rule, so its own ampersands are doubled.
std::string with_app_name(std::string_view word, std::string_view display_name) {
  std::string label(word);
  if (display_name.empty()) return label;
  label += ' ';
  for (char c : display_name) {
    // "Hide" with the name "R&D" gives "Hide R&&D", which is shown as "Hide R&D"; undoubled, the D
    // would become a mnemonic.
    if (c == '&') label += '&';
    label += c;
  }
  return label;
}

}  // namespace

Menu default_app_menu(std::string_view app_name, std::string_view display_name) {
  using A = StandardAction;
  std::vector<MenuItem> menus;
  menus.push_back(MenuItem::submenu(
      std::string(app_name),
      {
          MenuItem::standard(A::about, with_app_name("About", display_name)),
          MenuItem::separator(),
          MenuItem::standard(A::services, "Services"),
          MenuItem::separator(),
          MenuItem::standard(A::hide, with_app_name("Hide", display_name), "Command+H"),
          MenuItem::standard(A::hide_others, "Hide Others", "Option+Command+H"),
          MenuItem::separator(),
          MenuItem::standard(A::quit, with_app_name("Quit", display_name), "Command+Q"),
      }));
  menus.push_back(MenuItem::submenu(
      "File", {MenuItem::standard(A::close_window, "C&lose Window", "Command+W")}));
  menus.push_back(
      MenuItem::submenu("Edit", {
                                    MenuItem::standard(A::undo, "Undo", "Command+Z"),
                                    MenuItem::standard(A::redo, "Redo", "Shift+Command+Z"),
                                    MenuItem::separator(),
                                    MenuItem::standard(A::cut, "Cu&t", "Command+X"),
                                    MenuItem::standard(A::copy, "&Copy", "Command+C"),
                                    MenuItem::standard(A::paste, "&Paste", "Command+V"),
                                    MenuItem::standard(A::select_all, "Select &All", "Command+A"),
                                }));
  menus.push_back(MenuItem::submenu(
      "View",
      {MenuItem::standard(A::toggle_full_screen, "Toggle Full Screen", "Control+Command+F")}));
  menus.push_back(
      MenuItem::submenu("Window",
                        {
                            MenuItem::standard(A::minimize, "&Minimize", "Command+M"),
                            MenuItem::standard(A::zoom, "Zoom"),
                            MenuItem::separator(),
                            MenuItem::standard(A::close_window, "C&lose Window", "Command+W"),
                        },
                        SubmenuRole::window_menu));
  // Left empty on purpose: the role marks it for the system to fill, and the GTK rendering leaves
  // out a submenu with nothing to show.
  menus.push_back(MenuItem::submenu("Help", {}, SubmenuRole::help_menu));
  return Menu(std::move(menus));
}

namespace {

// Walks a stored label, handing each shown character to `shown` and each mnemonic
// character (the one after a single ampersand) to `mnemonic`.
template <class Shown, class Mnemonic>
void walk_label(std::string_view stored, Shown shown, Mnemonic mnemonic) {
  // "Cu&t" hands C and u to `shown` and t to `mnemonic`. Both two-character forms advance `i` once
  // more, so the second character is not read again, and an ampersand at the very end is dropped.
  for (std::size_t i = 0; i < stored.size(); ++i) {
    if (stored[i] != '&') {
      shown(stored[i]);
    } else if (i + 1 < stored.size() && stored[i + 1] == '&') {
      shown('&');
      ++i;
    } else if (i + 1 < stored.size()) {
      mnemonic(stored[++i]);
    }
  }
}

}  // namespace

std::string shown_label(std::string_view stored) {
  std::string out;
  walk_label(
      stored, [&](char c) { out += c; }, [&](char c) { out += c; });
  return out;
}

// GTK marks a mnemonic with an underscore, so "Cu&t" becomes "Cu_t" and a literal underscore must
// be doubled: "a_b" becomes "a__b". A mnemonic that is itself an underscore gets three, one as the
// mark and two for the character.
std::string gtk_label(std::string_view stored) {
  std::string out;
  walk_label(
      stored,
      [&](char c) {
        if (c == '_') out += '_';
        out += c;
      },
      [&](char c) {
        out += '_';
        if (c == '_') out += '_';
        out += c;
      });
  return out;
}

std::string gtk_accelerator(std::string_view accelerator) {
  // Command is the primary modifier (Ctrl here); the macOS Control key has no counterpart of
  // its own on this desktop, so it takes the Super key.
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 6> kModifiers = {{
      {"Command", "<Primary>"},
      {"Cmd", "<Primary>"},
      {"Option", "<Alt>"},
      {"Alt", "<Alt>"},
      {"Shift", "<Shift>"},
      {"Control", "<Super>"},
  }};
  std::string modifiers;
  while (true) {
    const auto plus = accelerator.find('+');
    // A plus at the very end is not a separator but may be the key itself: "Command++" loses
    // "Command+" in the first round and stops here with "+" left.
    if (plus == std::string_view::npos || plus + 1 == accelerator.size()) break;
    const auto name = accelerator.substr(0, plus);
    const auto* found = std::find_if(kModifiers.begin(), kModifiers.end(),
                                     [&](const auto& m) { return m.first == name; });
    // Names match by exact case, so "command+Z" gives an empty result, and the GTK rendering then
    // sets no accelerator for the item.
    if (found == kModifiers.end()) return {};
    modifiers += found->second;
    accelerator.remove_prefix(plus + 1);
  }
  // Refuses empty text and a modifier without a key: "Command+" stops the loop at once and arrives
  // here whole, ending in a plus.
  if (accelerator.empty() || (accelerator.size() > 1 && accelerator.back() == '+')) return {};
  std::string key(accelerator);
  // Only single characters are lowered, so "Shift+Command+Z" gives "<Shift><Primary>z" while a
  // longer key name such as "F5" keeps its case.
  if (key.size() == 1) key[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(key[0])));
  return modifiers + key;
}

}  // namespace keldrin::shell
