#include "keldrin/config/app_context.hpp"

#include <charconv>
#include <keldrin/build_settings.hpp>
#include <keldrin/config/csp_text.hpp>

#include "keldrin/base/panic.hpp"

namespace keldrin::config {
namespace {

Result<std::uint64_t> parse_number(std::string_view s) {
  if (s.empty() || s.find_first_not_of("0123456789") != std::string_view::npos) return make_error("expected a number, found \"" + std::string(s) + "\"");
  if (s.size() > 1 && s[0] == '0') return make_error("leading zero in \"" + std::string(s) + "\"");
  std::uint64_t value = 0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  if (ec != std::errc{} || end != s.data() + s.size()) {
    return make_error("number out of range: \"" + std::string(s) + "\"");
  }
  return value;
}

}  // namespace

Result<Address> Address::parse(std::string_view text) {
  const std::size_t scheme_end = text.find("://");
  if (scheme_end == std::string_view::npos || scheme_end == 0) {
    return make_error("relative address: \"" + std::string(text) + "\"");
  }
  Address a;
  a.scheme = std::string(text.substr(0, scheme_end));
  for (char c : a.scheme) {
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.')) {
      return make_error("invalid scheme in \"" + std::string(text) + "\"");
    }
  }
  std::string_view rest = text.substr(scheme_end + 3);
  const std::size_t slash = rest.find('/');
  std::string_view authority = rest.substr(0, slash);
  a.path = slash == std::string_view::npos ? "/" : std::string(rest.substr(slash));
  if (const std::size_t colon = authority.rfind(':'); colon != std::string_view::npos) {
    auto port = parse_number(authority.substr(colon + 1));
    if (!port || port.value() > 65535)
      return make_error("invalid port in \"" + std::string(text) + "\"");
    a.port = static_cast<std::uint16_t>(port.value());
    authority = authority.substr(0, colon);
  }
  if (authority.empty()) return make_error("empty host in \"" + std::string(text) + "\"");
  a.host = std::string(authority);
  return a;
}

AppContext build_app_context(AssetTable assets) {
  ShellConfig config;
  config.product_name = "Keldrin";
  config.version = "0.1.7";
  config.identifier = "com.brenvollat.keldrin.mac";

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
  config.app.windows.push_back(std::move(main_window));

  config.app.security.csp = std::string(content_security_policy);

  auto dev_server = Address::parse(build_settings::dev_server_url);
  if (!dev_server) panic("invalid development server address: " + dev_server.error());
  config.build.dev_server_url = std::move(dev_server).value();
  config.build.web_dist_dir = "../out";
  config.bundle.icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png",
                         "icons/icon.icns"};

  config.plugins.emplace(
      "updater",
      nlohmann::json{{"endpoints",
                      nlohmann::json::array({std::string(build_settings::public_site) +
                                             std::string(build_settings::updater_endpoint_path)})},
                     {"pubkey", std::string(build_settings::updater_pubkey)}});

  auto version = parse_version(config.version);
  if (!version) panic("invalid package version: " + version.error());

  PackageIdentity package{
      .name = config.product_name,
      .version = std::move(version).value(),
      .authors = std::string(build_settings::author),
      .description = "Keldrin for Mac",
      .package_name = "keldrin",
  };

  return AppContext{
      .config = std::move(config),
      .package = std::move(package),
      .default_window_icon = WindowIcon{&default_window_icon()},
      .assets = assets,
      .grants = &built_in_command_grants(),
  };
}

}  // namespace keldrin::config
