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
// an executable standing in for the running one (whose install tree is replaced), and the
// release tools module to load instead of the one beside the running executable.
struct PluginTestOptions {
  std::optional<std::filesystem::path> ca_file;
  std::optional<std::filesystem::path> executable;
  std::optional<std::filesystem::path> release_tools_module;
};
shell::Plugin plugin(PluginTestOptions options);

}  // namespace keldrin::updater
