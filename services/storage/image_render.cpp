#include "services/storage/image_render.hpp"

#include <vips/vips.h>

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <iterator>
#include <memory>
#include <mutex>
#include <semaphore>

#include "services/core/http.hpp"

namespace keldrin::services {
namespace {

struct GObjectUnref {
  void operator()(void* object) const { g_object_unref(object); }
};
using ImagePtr = std::unique_ptr<VipsImage, GObjectUnref>;
struct GFree {
  void operator()(void* memory) const { g_free(memory); }
};

// The formats photos and posters arrive in. Every other loader stays out of reach: some hand
// the bytes to ImageMagick, a PDF or SVG engine or codecs that were never meant for input from
// strangers.
constexpr const char* kAllowedLoaders[] = {"VipsForeignLoadJpeg", "VipsForeignLoadPng",
                                           "VipsForeignLoadWebp", "VipsForeignLoadNsgif"};

void ensure_vips() {
  static std::once_flag once;
  std::call_once(once, [] {
    vips_init("keldrin-services");
    // Every request renders a different object; caching operations only holds memory.
    vips_cache_set_max(0);
    // One thread per render: renders are bounded in number, and so is the CPU they take.
    vips_concurrency_set(1);
    vips_block_untrusted_set(TRUE);
    vips_operation_block_set("VipsForeignLoad", TRUE);
    for (const char* loader : kAllowedLoaders) vips_operation_block_set(loader, FALSE);
  });
}

bool is_allowed_loader(std::string_view loader) {
  return std::any_of(std::begin(kAllowedLoaders), std::end(kAllowedLoaders),
                     [&](std::string_view allowed) { return loader.starts_with(allowed); });
}

RenderFailure unrenderable(std::string message) {
  return RenderFailure{false, std::move(message)};
}

RenderFailure vips_failure(std::string_view what) {
  std::string detail = vips_error_buffer();
  vips_error_clear();
  while (!detail.empty() && (detail.back() == '\n' || detail.back() == ' ')) detail.pop_back();
  return unrenderable(std::string(what) + (detail.empty() ? "" : ": " + detail));
}

// The places of the renders that decode at once, across storage and posters.
std::counting_semaphore<kConcurrentRenders> render_places(kConcurrentRenders);

struct RenderPlace {
  RenderPlace() = default;
  ~RenderPlace() { render_places.release(); }
  RenderPlace(const RenderPlace&) = delete;
  RenderPlace& operator=(const RenderPlace&) = delete;
};

Result<int> parse_int(std::string_view name, std::string_view text) {
  int value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc{} || end != text.data() + text.size()) {
    std::string message(name);
    message += " must be a whole number";
    return make_error(std::move(message));
  }
  return value;
}

struct Size {
  std::int64_t width;
  std::int64_t height;
};

// The largest image the render makes on its way: the box asked for; for a cover, the source
// scaled to cover the box before the crop; with one side asked, the other in the source's
// proportions (never less than a pixel); with neither, the source's own size.
Size render_size(std::int64_t source_width, std::int64_t source_height,
                 const RenderOptions& options) {
  const auto scaled = [](std::int64_t side, std::int64_t to, std::int64_t from) {
    return std::max<std::int64_t>(1, (side * to + from / 2) / std::max<std::int64_t>(1, from));
  };
  const auto to_width = [&](std::int64_t width) {
    return Size{width, scaled(source_height, width, source_width)};
  };
  const auto to_height = [&](std::int64_t height) {
    return Size{scaled(source_width, height, source_height), height};
  };
  if (options.width && options.height) {
    if (options.resize != ResizeMode::kCover) return {*options.width, *options.height};
    // Covering scales by the larger of the two ratios.
    return *options.width * source_height >= *options.height * source_width
               ? to_width(*options.width)
               : to_height(*options.height);
  }
  if (options.width) return to_width(*options.width);
  if (options.height) return to_height(*options.height);
  return {source_width, source_height};
}

}  // namespace

Result<RenderOptions> parse_render_query(std::string_view query) {
  RenderOptions options;
  for (const auto& [key, value] : parse_query(query)) {
    if (key == "width" || key == "height") {
      auto number = parse_int(key, value);
      if (!number.ok()) return make_error(number.error());
      const int clamped = std::clamp(number.value(), 1, kMaxRenderSide);
      (key == "width" ? options.width : options.height) = clamped;
    } else if (key == "quality") {
      auto number = parse_int(key, value);
      if (!number.ok()) return make_error(number.error());
      options.quality = std::clamp(number.value(), 20, 100);
    } else if (key == "resize") {
      if (value == "cover") {
        options.resize = ResizeMode::kCover;
      } else if (value == "contain") {
        options.resize = ResizeMode::kContain;
      } else if (value == "fill") {
        options.resize = ResizeMode::kFill;
      } else {
        return make_error("\"resize\" must be cover, contain or fill");
      }
    } else if (key == "format") {
      if (value == "webp") {
        options.format = RenderFormat::kWebp;
      } else if (value == "origin") {
        options.format = RenderFormat::kOrigin;
      } else {
        return make_error("\"format\" must be webp or origin");
      }
    }
    // Other parameters (cache busters and the like) are ignored, as the hosted renderer does.
  }
  return options;
}

Result<RenderedImage, RenderFailure> render_image(std::string_view source,
                                                  const RenderOptions& options) {
  ensure_vips();

  const char* loader = vips_foreign_find_load_buffer(source.data(), source.size());
  if (loader == nullptr || !is_allowed_loader(loader)) {
    vips_error_clear();
    return unrenderable("the object is not an image that can be rendered");
  }
  const std::string loader_name = loader;

  // The output's size comes from the header alone, so that nothing is decoded for a request
  // that is refused. Sizes are reckoned upright, as the thumbnail turns the image.
  ImagePtr header(vips_image_new_from_buffer(source.data(), source.size(), "", "access",
                                             VIPS_ACCESS_SEQUENTIAL, nullptr));
  if (!header) return vips_failure("the image cannot be read");
  const bool swap = vips_image_get_orientation_swap(header.get()) != 0;
  const std::int64_t source_width =
      swap ? vips_image_get_height(header.get()) : vips_image_get_width(header.get());
  const std::int64_t source_height =
      swap ? vips_image_get_width(header.get()) : vips_image_get_height(header.get());
  const std::int64_t pixel_bytes = static_cast<std::int64_t>(vips_image_get_bands(header.get())) *
                                   vips_format_sizeof(vips_image_get_format(header.get()));
  header.reset();
  if (source_width * source_height > kMaxSourcePixels ||
      source_width * source_height * pixel_bytes > kMaxSourceBytes) {
    return unrenderable("the image is too large to render");
  }
  const auto planned = render_size(source_width, source_height, options);
  if (planned.width * planned.height > kMaxRenderPixels) {
    return unrenderable("the rendered image would be too large");
  }
  if (!render_places.try_acquire_for(kRenderWait)) {
    return RenderFailure{true, "the renderer is busy; try again shortly"};
  }
  const RenderPlace place;
  const bool both = options.width && options.height;
  const bool sized = options.width || options.height;
  // A cover still asks for the box; the planned size was only its way there.
  const int width = both ? *options.width : sized ? static_cast<int>(planned.width) : 0;
  const int height = both ? *options.height : static_cast<int>(planned.height);

  VipsImage* raw = nullptr;
  int status = 0;
  if (width == 0) {
    // No size asked: re-encode at the source's own size, upright.
    ImagePtr input(vips_image_new_from_buffer(source.data(), source.size(), "", nullptr));
    if (!input) return vips_failure("the image cannot be decoded");
    status = vips_autorot(input.get(), &raw, nullptr);
  } else {
    const VipsSize size =
        options.resize == ResizeMode::kFill && both ? VIPS_SIZE_FORCE : VIPS_SIZE_BOTH;
    const VipsInteresting crop = options.resize == ResizeMode::kCover && both
                                     ? VIPS_INTERESTING_CENTRE
                                     : VIPS_INTERESTING_NONE;
    status = vips_thumbnail_buffer(const_cast<char*>(source.data()), source.size(), &raw, width,
                                   "height", height, "size", size, "crop", crop, nullptr);
  }
  ImagePtr output(raw);
  if (status != 0 || !output) return vips_failure("the image cannot be decoded");

  void* buffer = nullptr;
  size_t length = 0;
  std::string content_type = "image/webp";
  const bool keep_jpeg =
      options.format == RenderFormat::kOrigin && loader_name.find("Jpeg") != std::string::npos;
  const bool keep_png =
      options.format == RenderFormat::kOrigin && loader_name.find("Png") != std::string::npos;
  if (keep_jpeg) {
    content_type = "image/jpeg";
    status = vips_jpegsave_buffer(output.get(), &buffer, &length, "Q", options.quality, "strip",
                                  TRUE, nullptr);
  } else if (keep_png) {
    content_type = "image/png";
    status = vips_pngsave_buffer(output.get(), &buffer, &length, "strip", TRUE, nullptr);
  } else {
    status = vips_webpsave_buffer(output.get(), &buffer, &length, "Q", options.quality, "strip",
                                  TRUE, nullptr);
  }
  std::unique_ptr<void, GFree> owned(buffer);
  if (status != 0) return vips_failure("the image cannot be encoded");

  RenderedImage rendered;
  rendered.bytes.assign(static_cast<const char*>(buffer), length);
  rendered.content_type = std::move(content_type);
  rendered.width = vips_image_get_width(output.get());
  rendered.height = vips_image_get_height(output.get());
  return rendered;
}

}  // namespace keldrin::services
