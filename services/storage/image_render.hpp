#pragma once

#include <chrono>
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
// Sources above this many pixels are refused from their header, before anything is decoded:
// room for the largest photo a phone takes (48 MP), not for a picture made to be expensive.
inline constexpr long long kMaxSourcePixels = 50'000'000;
// Some sources are decoded whole before they are scaled (an interlaced PNG), so their decoded
// size is bounded too: no more than an 8-bit RGBA photo at the pixel bound. A 16-bit or
// many-band source has fewer pixels.
inline constexpr long long kMaxSourceBytes = kMaxSourcePixels * 4;
// Renders that decode at once; one more waits this long for a place, then is turned away
// as busy.
inline constexpr int kConcurrentRenders = 2;
inline constexpr std::chrono::seconds kRenderWait{5};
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

struct RenderFailure {
  // Every place stayed taken: nothing is wrong with the image, ask again shortly.
  bool busy = false;
  std::string message;
};

// Renders an encoded image: JPEG, PNG, WebP or GIF. Fails with a readable text when the bytes
// are anything else, or when the source or the output it asks for is too large; or as busy.
Result<RenderedImage, RenderFailure> render_image(std::string_view source,
                                                  const RenderOptions& options);

}  // namespace keldrin::services
