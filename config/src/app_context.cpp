/*
 * Gathers the build-time constants into the one context object the shell starts from. The
 * configuration is filled in first, the package identity is then derived from it, and both are
 * moved into the returned context next to the icons, assets and grants. The development server
 * address and the version are parsed on the way, and a bad one panics before any context exists.
 */
#include "keldrin/config/app_context.hpp"

#include <keldrin/build_settings.hpp>
#include <keldrin/config/csp_text.hpp>

#include "keldrin/base/panic.hpp"
#include "keldrin/config/grants.hpp"

namespace keldrin::config {

using namespace shell;

AppContext build_app_context(AssetTable assets) {
  ShellConfig config;
  config.product_name = "Keldrin";
  config.version = std::string(build_settings::version);
  config.identifier = std::string(build_settings::identifier);

  WindowSettings main_window;
  main_window.label = "main";
  main_window.title = "Keldrin";
  main_window.size = {1440, 900};
  main_window.min_size = LogicalSize{560, 600};
  main_window.center = true;
  main_window.file_drop_enabled = false;
  main_window.title_bar_style = TitleBarStyle::overlay;
  main_window.hidden_title = true;
  main_window.window_button_inset = LogicalPosition{16, 30};
  main_window.background_color = Rgba{10, 10, 10, 255};
  main_window.theme = Theme::dark;
  config.app.windows.push_back(std::move(main_window));

  config.app.security.csp = std::string(content_security_policy);

  // Parsed whatever kind of build this is, so a malformed address stops start-up even if the
  // server is not going to be used.
  auto dev_server = Address::parse(build_settings::dev_server_url);
  if (!dev_server) panic("invalid development server address: " + dev_server.error());
  config.build.dev_server_url = std::move(dev_server).value();
  config.build.web_dist_dir = "../out";
  config.bundle.icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png",
                         "icons/icon.icns"};

  // The endpoint is the site and the path joined as they are, with no separator added between
  // them. The explicit array keeps "endpoints" a list although it holds one address.
  config.plugins.emplace(
      "updater",
      nlohmann::json{{"endpoints",
                      nlohmann::json::array({std::string(build_settings::public_site) +
                                             std::string(build_settings::updater_endpoint_path)})},
                     {"pubkey", std::string(build_settings::updater_pubkey)}});

  auto version = parse_version(config.version);
  if (!version) panic("invalid package version: " + version.error());

  // Takes its name from `config` by copy, so it has to be built before `config` is moved into the
  // context below.
  PackageIdentity package{
      .name = config.product_name,
      .version = std::move(version).value(),
      .authors = std::string(build_settings::author),
      .description = "Keldrin for Mac",
      .package_name = "keldrin",
  };

  // The context holds a pointer to the icon's pixels, not a copy; they have static storage and so
  // stay valid for the whole run.
  return AppContext{
      .config = std::move(config),
      .package = std::move(package),
      .default_window_icon = WindowIcon{&default_window_icon()},
      .icon_images = icon_images(),
      .assets = assets,
      .grants = &built_in_command_grants(),
      .catalogue = built_in_permission_catalogue(),
  };
}

}  // namespace keldrin::config
