// The web interface of this build, embedded by config/embed at build time.
#pragma once

#include "keldrin/config/asset_table.hpp"

namespace keldrin::config {

AssetTable embedded_assets();

}  // namespace keldrin::config
