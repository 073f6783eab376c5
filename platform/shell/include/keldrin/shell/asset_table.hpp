// The embedded web interface: every file of the web build, brotli-compressed, with the
// SHA-256 source expressions of its scripts. The table is constant data generated at
// build time (tools/embed_assets.cpp); nothing is read from disk at run time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace keldrin::shell {

struct AssetFile {
  std::string_view key;                      // "/" + path relative to the web build, "/" separated
  std::span<const std::uint8_t> compressed;  // brotli; identical files share one copy
  std::size_t decoded_size = 0;
};

// Inline-script source expressions of one HTML page, in document order.
struct PageScriptHashes {
  std::string_view key;
  std::span<const std::string_view> hashes;
};

// Seeded FNV-1a. The generator searches a seed for which every key lands in its own slot
// of the lookup table, so a lookup is one hash and one key comparison.
constexpr std::uint64_t asset_key_hash(std::string_view key, std::uint64_t seed) noexcept {
  std::uint64_t h = 14695981039346656037ull ^ seed;
  for (char c : key) {
    h ^= static_cast<unsigned char>(c);
    h *= 1099511628211ull;
  }
  return h ^ (h >> 29);
}

struct AssetTable {
  std::span<const AssetFile> files;
  // Lookup slots: index into `files`, or -1; the slot of a key is
  // asset_key_hash(key, slot_seed) % slots.size().
  std::span<const std::int32_t> slots;
  std::uint64_t slot_seed = 0;
  // One source expression per ".js" file, ascending byte order.
  std::span<const std::string_view> global_script_hashes;
  std::span<const PageScriptHashes> page_script_hashes;

  // Exact byte comparison, no case folding. Constant time.
  const AssetFile* find(std::string_view key) const noexcept;
  // Decoded bytes of `key`, decompressed afresh on every call.
  std::optional<std::string> get(std::string_view key) const;
  // The global hashes followed by the inline hashes of the page `key` (if any).
  std::vector<std::string_view> script_hashes_for(std::string_view key) const;
};

}  // namespace keldrin::shell
