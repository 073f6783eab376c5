// The web interface of this build, embedded by tools/embed_assets.cpp at build time.
#pragma once

#include "keldrin/config/asset_table.hpp"

namespace keldrin::config {

AssetTable embedded_assets();

}  // namespace keldrin::config
