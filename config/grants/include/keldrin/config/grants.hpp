// This program's command grants: its permission catalogue (catalogue/*.json) and the table
// resolved from it and the capability (capability.json), both fixed at build time.
#pragma once

#include <span>

#include "keldrin/shell/admission.hpp"

namespace keldrin::config {

const shell::CommandGrantTable& built_in_command_grants();
std::span<const shell::PluginManifest> built_in_permission_catalogue();

}  // namespace keldrin::config
