// The web interface of this build, embedded by tools/embed_assets.cpp at build time.
#pragma once

#include "keldrin/shell/asset_table.hpp"

namespace keldrin::config {

shell::AssetTable embedded_assets();

}  // namespace keldrin::config
