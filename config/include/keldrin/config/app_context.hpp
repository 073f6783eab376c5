// The application context of this product: the shell's context filled in from constants
// fixed when the program is built.
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "keldrin/shell/context.hpp"

namespace keldrin::config {

// The default window icon of this build (the product's emblem).
const std::array<std::uint8_t, shell::WindowIcon::size * shell::WindowIcon::size * 4>&
default_window_icon();

// The same emblem at 128 px as PNG (config/icons), for the About window.
std::span<const std::span<const std::uint8_t>> icon_images();

// Assembles the context; a failed parse of a built-in constant panics (see
// keldrin/base/panic.hpp) on the calling thread.
shell::AppContext build_app_context(shell::AssetTable assets);

}  // namespace keldrin::config
