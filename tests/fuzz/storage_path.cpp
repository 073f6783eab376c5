// Storage object paths (after %-decoding, as the upload and read routes decode them) and the
// image renderer's query. An accepted path must be one the object table can key safely.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "keldrin/base/text.hpp"
#include "services/storage/image_render.hpp"
#include "services/storage/object_path.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace keldrin::services;
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  // Whatever the query says, a render never asks for a side past the renderer's bound.
  if (const auto options = parse_render_query(input)) {
    const auto within = [](const std::optional<int>& side) {
      return !side || (*side >= 1 && *side <= kMaxRenderSide);
    };
    if (!within(options.value().width) || !within(options.value().height)) __builtin_trap();
  }
  const std::string path = keldrin::percent_decode(input, false);
  if (!check_object_path(path)) return 0;
  const bool sound = keldrin::is_utf8(path) && !path.empty() && path.front() != '/' &&
                     path.find("//") == std::string::npos && path.find('\\') == std::string::npos &&
                     path.size() <= kMaxObjectPathBytes;
  if (!sound) __builtin_trap();
  std::size_t start = 0;
  while (start <= path.size()) {
    const auto end = std::min(path.find('/', start), path.size());
    const std::string_view segment(path.data() + start, end - start);
    if (segment == "." || segment == ".." || segment.empty()) __builtin_trap();
    start = end + 1;
  }
  for (const char c : path) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) __builtin_trap();
  }
  return 0;
}
