// The updater plugin ("updater"): reads its endpoints and public key from the plugin
// settings of the configuration.
#pragma once

#include "keldrin/shell/app.hpp"

namespace keldrin::updater {

shell::Plugin plugin();

}  // namespace keldrin::updater
