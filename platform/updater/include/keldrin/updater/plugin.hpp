// The window shell's "updater" plugin: commands check, download, install and
// download_and_install, configured from the updater's entry of the plugin settings
// ({"endpoints": [...], "pubkey": "..."}).
#pragma once

#include "keldrin/shell/app.hpp"

namespace keldrin::updater {

shell::Plugin plugin();

}  // namespace keldrin::updater
