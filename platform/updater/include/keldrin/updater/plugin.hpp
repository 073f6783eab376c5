// The window shell's "updater" plugin: commands check, download, install and
// download_and_install, configured from the updater's entry of the plugin settings
// ({"endpoints": [...], "pubkey": "..."}).
#pragma once

#include <filesystem>
#include <optional>

#include "keldrin/shell/app.hpp"

namespace keldrin::updater {

shell::Plugin plugin();

// Only tests set these: a certificate authority to trust instead of the system's store,
// and an executable standing in for the running one (whose install tree is replaced).
struct PluginTestOptions {
  std::optional<std::filesystem::path> ca_file;
  std::optional<std::filesystem::path> executable;
};
shell::Plugin plugin(PluginTestOptions options);

}  // namespace keldrin::updater
