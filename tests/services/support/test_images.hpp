/*
 * Makes small encoded images in memory with libvips and reads back the format and size of encoded
 * bytes, so tests need no image files. make_image builds a chain of pixel operations and encodes
 * its result; inspect goes the other way, from bytes to loader name and dimensions. Failures while
 * making an image throw, whereas bytes that inspect cannot read give an empty ImageInfo.
 */
#pragma once

#include <vips/vips.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

namespace keldrin::services::testing {

// Lets unique_ptr drop the reference held on a libvips image, also when a later step throws.
struct VipsUnref {
  void operator()(void* object) const { g_object_unref(object); }
};

enum class ImageFormat { kJpeg, kPng, kWebp, kGif, kTiff };

// An image of the given size and format with a gradient, so that encoders have something to
// work on.
inline std::string make_image(int width, int height, ImageFormat format = ImageFormat::kJpeg) {
  if (VIPS_INIT("keldrin-tests") != 0) throw std::runtime_error("libvips does not start");
  VipsImage* raw = nullptr;
  // Each pixel of vips_xyz holds its own x and y in two bands. The cast clips them to 255 and the
  // join adds a constant third band, so the pixel at (300, 40) becomes (255, 40, 128).
  if (vips_xyz(&raw, width, height, nullptr) != 0) throw std::runtime_error("vips_xyz failed");
  std::unique_ptr<VipsImage, VipsUnref> xy(raw);
  VipsImage* cast = nullptr;
  if (vips_cast_uchar(xy.get(), &cast, nullptr) != 0) throw std::runtime_error("cast failed");
  std::unique_ptr<VipsImage, VipsUnref> pixels(cast);
  VipsImage* band = nullptr;
  if (vips_bandjoin_const1(pixels.get(), &band, 128.0, nullptr) != 0) {
    throw std::runtime_error("bandjoin failed");
  }
  std::unique_ptr<VipsImage, VipsUnref> rgb(band);
  void* buffer = nullptr;
  size_t length = 0;
  int failed = 0;
  switch (format) {
    case ImageFormat::kJpeg:
      failed = vips_jpegsave_buffer(rgb.get(), &buffer, &length, "Q", 85, nullptr);
      break;
    case ImageFormat::kPng:
      failed = vips_pngsave_buffer(rgb.get(), &buffer, &length, nullptr);
      break;
    case ImageFormat::kWebp:
      failed = vips_webpsave_buffer(rgb.get(), &buffer, &length, nullptr);
      break;
    case ImageFormat::kGif:
      failed = vips_gifsave_buffer(rgb.get(), &buffer, &length, nullptr);
      break;
    case ImageFormat::kTiff:
      failed = vips_tiffsave_buffer(rgb.get(), &buffer, &length, nullptr);
      break;
  }
  if (failed != 0) throw std::runtime_error("saving the test image failed");
  // The encoder allocated the buffer with GLib, so the bytes are copied out and the buffer is
  // released with g_free.
  std::string bytes(static_cast<const char*>(buffer), length);
  g_free(buffer);
  return bytes;
}

inline std::string make_jpeg(int width, int height) {
  return make_image(width, height, ImageFormat::kJpeg);
}

struct ImageInfo {
  std::string loader;
  int width = 0;
  int height = 0;
};

inline ImageInfo inspect(std::string_view bytes) {
  // The loader is recognised from the bytes themselves and is named by its libvips class, such as
  // VipsForeignLoadJpegBuffer.
  const char* loader = vips_foreign_find_load_buffer(bytes.data(), bytes.size());
  if (loader == nullptr) return {};
  std::unique_ptr<VipsImage, VipsUnref> image(
      vips_image_new_from_buffer(bytes.data(), bytes.size(), "", nullptr));
  if (!image) return {};
  // Width and height come from the image header, so a size here does not show that the pixels
  // decode.
  return {loader, vips_image_get_width(image.get()), vips_image_get_height(image.get())};
}

}  // namespace keldrin::services::testing
