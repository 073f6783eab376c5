#include "keldrin/shell/asset_table.hpp"

#include <brotli/decode.h>

namespace keldrin::shell {

const AssetFile* AssetTable::find(std::string_view key) const noexcept {
  if (slots.empty()) return nullptr;
  const std::int32_t index = slots[asset_key_hash(key, slot_seed) % slots.size()];
  if (index < 0) return nullptr;
  const AssetFile& file = files[static_cast<std::size_t>(index)];
  return file.key == key ? &file : nullptr;
}

std::optional<std::string> AssetTable::get(std::string_view key) const {
  const AssetFile* file = find(key);
  if (file == nullptr) return std::nullopt;
  std::string decoded(file->decoded_size, '\0');
  std::size_t size = decoded.size();
  // The generator wrote these bytes from the same table; a failure would mean a corrupted
  // executable, which is reported as a missing file rather than as garbage.
  if (BrotliDecoderDecompress(file->compressed.size(), file->compressed.data(), &size,
                              reinterpret_cast<std::uint8_t*>(decoded.data())) !=
          BROTLI_DECODER_RESULT_SUCCESS ||
      size != file->decoded_size) {
    return std::nullopt;
  }
  return decoded;
}

std::vector<std::string_view> AssetTable::script_hashes_for(std::string_view key) const {
  std::vector<std::string_view> hashes(global_script_hashes.begin(), global_script_hashes.end());
  for (const PageScriptHashes& page : page_script_hashes) {
    if (page.key == key) {
      hashes.insert(hashes.end(), page.hashes.begin(), page.hashes.end());
      break;
    }
  }
  return hashes;
}

}  // namespace keldrin::shell
