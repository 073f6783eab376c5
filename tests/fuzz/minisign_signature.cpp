// The `signature` text of a manifest entry: the base64 of a whole minisign signature file,
// decoded and its trusted comment's version read.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "keldrin/updater/minisign.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace keldrin::updater;
  const auto signature =
      decode_signature(std::string_view(reinterpret_cast<const char*>(data), size));
  if (signature) (void)signed_version(signature.value());
  (void)decode_public_key(std::string_view(reinterpret_cast<const char*>(data), size));
  return 0;
}
