// The application context: everything the window shell is given to start a product. The
// program fills it in (config/ for this product); the shell only reads it.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "keldrin/base/result.hpp"
#include "keldrin/base/version.hpp"
#include "keldrin/shell/admission.hpp"
#include "keldrin/shell/asset_table.hpp"

namespace keldrin::shell {

// A parsed absolute address (scheme://host[:port]/path).
struct Address {
  std::string scheme;
  std::string host;
  std::optional<std::uint16_t> port;
  std::string path;

  static Result<Address> parse(std::string_view text);
};

struct Rgba {
  std::uint8_t r = 0, g = 0, b = 0, a = 255;
  friend bool operator==(const Rgba&, const Rgba&) = default;
};

struct LogicalSize {
  double width = 0;
  double height = 0;
  friend bool operator==(const LogicalSize&, const LogicalSize&) = default;
};

struct LogicalPosition {
  double x = 0;
  double y = 0;
};

enum class TitleBarStyle { visible = 0, transparent = 1, overlay = 2 };
// The look of the native parts around the page (menus, dialogs); none follows the desktop.
enum class Theme { light, dark };

// One window of the configuration. Defaults are the window shell's.
struct WindowSettings {
  std::string label = "main";
  std::string title = "Keldrin window";
  std::string url = "index.html";  // relative to the private origin
  bool create = true;
  LogicalSize size{800, 600};
  std::optional<LogicalSize> min_size;
  std::optional<LogicalSize> max_size;
  bool center = false;
  bool file_drop_enabled = true;
  TitleBarStyle title_bar_style = TitleBarStyle::visible;
  bool hidden_title = false;
  std::optional<LogicalPosition> window_button_inset;
  std::optional<Rgba> background_color;
  std::optional<Theme> theme;
  bool resizable = true, maximizable = true, minimizable = true, closable = true;
  bool visible = true, focus = true, decorations = true, shadow = true;
  bool fullscreen = false, maximized = false, transparent = false, always_on_top = false;
  bool accept_first_mouse = false;
  bool zoom_hotkeys_enabled = false, incognito = false;
};

struct SecuritySettings {
  std::string csp;
  std::optional<std::string> dev_csp;
  bool freeze_prototype = false;
  bool disable_csp_modification = false;
  bool asset_protocol_enabled = false;
  std::vector<std::string> asset_protocol_scope;
  bool isolation_pattern = false;  // false: the page calls the shell directly
  std::vector<std::string> capabilities;
};

struct ApplicationSettings {
  std::vector<WindowSettings> windows;
  SecuritySettings security;
  bool with_global_api = false;
  bool tray_icon = false;
  bool private_api = false;
};

struct BuildSettings {
  std::optional<Address> dev_server_url;
  std::string web_dist_dir;
};

struct BundleSettings {
  std::vector<std::string> icons;
};

struct ShellConfig {
  std::string product_name;
  std::string version;
  std::string identifier;  // bundle identifier; also the credential store's service name
  ApplicationSettings app;
  BuildSettings build;
  BundleSettings bundle;
  // Plugin name -> its settings (the updater's endpoints and public key).
  std::map<std::string, nlohmann::json, std::less<>> plugins;
};

struct PackageIdentity {
  std::string name;
  Version version;
  std::string authors;
  std::string description;
  std::string package_name;
};

// 32 x 32 RGBA, 8 bits per channel, rows top to bottom.
struct WindowIcon {
  static constexpr int size = 32;
  const std::array<std::uint8_t, size* size* 4>* rgba = nullptr;
};

struct AppContext {
  ShellConfig config;
  PackageIdentity package;
  WindowIcon default_window_icon;
  // The same icon at larger sizes, PNG-encoded, for the About window.
  std::span<const std::span<const std::uint8_t>> icon_images;
  AssetTable assets;
  const CommandGrantTable* grants = nullptr;  // the built-in table, constant data
  // Every command the plugins are known by, granted or not: a built-in plugin answers
  // those it cannot carry out with "not supported".
  std::span<const PluginManifest> catalogue;
};

}  // namespace keldrin::shell
