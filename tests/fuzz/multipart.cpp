// multipart/form-data as storage and video uploads read it: the first line is the
// Content-Type header, the rest the body. Every part must lie inside the body.
#include "services/core/multipart.hpp"

#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace keldrin::services;
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const auto newline = input.find('\n');
  const auto content_type = input.substr(0, newline);
  const auto body =
      newline == std::string_view::npos ? std::string_view{} : input.substr(newline + 1);
  const auto boundary = multipart_boundary(content_type);
  const auto parts = parse_multipart(body, boundary ? *boundary : "X");
  if (!parts) return 0;
  for (const auto& part : parts.value()) {
    if (part.data.data() < body.data() ||
        part.data.data() + part.data.size() > body.data() + body.size()) {
      __builtin_trap();
    }
  }
  return 0;
}
