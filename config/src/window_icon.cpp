// The default window icon: the product's emblem, a rounded obsidian square carrying a
// white "K", rendered at compile time with 4 x 4 supersampling so the edges are soft.
#include <array>
#include <cstdint>

#include "keldrin/config/app_context.hpp"

namespace keldrin::config {
namespace {

constexpr int kSize = shell::WindowIcon::size;
constexpr int kSamples = 4;

struct Point {
  double x, y;
};

// Clamps the point to the inner square that holds the corner centres and measures the distance
// from there, so only corners are rounded. With lo = 1 and radius 7, (1.5, 1.5) is measured from
// (8, 8): 84.5 exceeds 49, so it is outside.
constexpr bool in_rounded_square(Point p) {
  constexpr double lo = 1.0, hi = kSize - 1.0, radius = 7.0;
  if (p.x < lo || p.x > hi || p.y < lo || p.y > hi) return false;
  const double cx = p.x < lo + radius ? lo + radius : (p.x > hi - radius ? hi - radius : p.x);
  const double cy = p.y < lo + radius ? lo + radius : (p.y > hi - radius ? hi - radius : p.y);
  const double dx = p.x - cx, dy = p.y - cy;
  return dx * dx + dy * dy <= radius * radius;
}

constexpr bool near_segment(Point p, Point a, Point b, double half_width) {
  const double vx = b.x - a.x, vy = b.y - a.y;
  // How far along the segment the point projects, 0 at `a` and 1 at `b`. The ends must differ, or
  // this divides by zero. Clamping it gives the strokes round ends.
  double t = ((p.x - a.x) * vx + (p.y - a.y) * vy) / (vx * vx + vy * vy);
  t = t < 0 ? 0 : (t > 1 ? 1 : t);
  const double dx = p.x - (a.x + t * vx), dy = p.y - (a.y + t * vy);
  return dx * dx + dy * dy <= half_width * half_width;
}

// The strokes use fixed pixel coordinates, so they do not scale with kSize.
constexpr bool in_glyph(Point p) {
  constexpr double w = 1.8;
  return near_segment(p, {11.5, 8.5}, {11.5, 23.5}, w) ||
         near_segment(p, {12.5, 17.0}, {21.0, 8.5}, w) ||
         near_segment(p, {15.0, 14.5}, {21.5, 23.5}, w);
}

constexpr auto render() {
  std::array<std::uint8_t, kSize * kSize * 4> rgba{};
  constexpr double obsidian[3] = {35, 34, 29};
  for (int y = 0; y < kSize; ++y) {
    for (int x = 0; x < kSize; ++x) {
      int square = 0, glyph = 0;
      for (int sy = 0; sy < kSamples; ++sy) {
        for (int sx = 0; sx < kSamples; ++sx) {
          const Point p{x + (sx + 0.5) / kSamples, y + (sy + 0.5) / kSamples};
          if (in_rounded_square(p)) {
            ++square;
            if (in_glyph(p)) ++glyph;
          }
        }
      }
      // Colour is averaged over the covered samples only, and coverage goes into alpha alone, so
      // edges do not darken. With 8 of 16 samples in the square and 4 in the glyph, white is 0.5,
      // red is 145 and alpha is 128.
      const double white = square == 0 ? 0.0 : static_cast<double>(glyph) / square;
      const std::size_t at = static_cast<std::size_t>(y * kSize + x) * 4;
      for (int c = 0; c < 3; ++c) {
        rgba[at + c] = static_cast<std::uint8_t>(obsidian[c] + (255 - obsidian[c]) * white + 0.5);
      }
      rgba[at + 3] = static_cast<std::uint8_t>(255.0 * square / (kSamples * kSamples) + 0.5);
    }
  }
  return rgba;
}

constexpr auto kIcon = render();

}  // namespace

const std::array<std::uint8_t, shell::WindowIcon::size * shell::WindowIcon::size * 4>&
default_window_icon() {
  return kIcon;
}

}  // namespace keldrin::config
