#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "keldrin/base/result.hpp"

namespace keldrin::services {

enum class ResizeMode { kCover, kContain, kFill };
enum class RenderFormat { kWebp, kOrigin };

struct RenderOptions {
  std::optional<int> width;
  std::optional<int> height;
  int quality = 80;
  ResizeMode resize = ResizeMode::kCover;
  RenderFormat format = RenderFormat::kWebp;
};

inline constexpr int kMaxRenderSide = 2000;
// Sources above this many pixels are refused rather than decoded.
inline constexpr long long kMaxSourcePixels = 100'000'000;
// Renders that would come out larger than this are refused before any pixel is decoded: room
// for the viewer's widest asked width on a tall photo (2000 x 4000), not for a strip of one
// pixel stretched to millions.
inline constexpr long long kMaxRenderPixels = 16'000'000;

// Reads `width`, `height`, `quality`, `resize` and `format` from a raw query string.
// Sizes are clamped to 1..kMaxRenderSide and quality to 20..100; unknown values and
// non-numbers are errors.
Result<RenderOptions> parse_render_query(std::string_view query);

struct RenderedImage {
  std::string bytes;
  std::string content_type;
  int width = 0;
  int height = 0;
};

// Renders an encoded image: JPEG, PNG, WebP or GIF. Fails with a readable text when the bytes
// are anything else, or when the source or the output it asks for is too large.
Result<RenderedImage> render_image(std::string_view source, const RenderOptions& options);

}  // namespace keldrin::services
