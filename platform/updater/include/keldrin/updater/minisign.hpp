// Verification of minisign signatures, as the release packaging produces them.
#pragma once

#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "keldrin/base/result.hpp"

namespace keldrin::updater {

struct MinisignPublicKey {
  std::array<unsigned char, 8> key_id{};
  std::array<unsigned char, 32> key{};
};

struct MinisignSignature {
  bool prehashed = false;  // "ED": the signature covers the BLAKE2b-512 digest of the data
  std::array<unsigned char, 8> key_id{};
  std::array<unsigned char, 64> signature{};
  std::string trusted_comment;
  std::array<unsigned char, 64> global_signature{};
};

// Both take the base64 text of the whole key or signature file, as the settings and the
// release manifest carry them.
Result<MinisignPublicKey> decode_public_key(std::string_view base64_file);
Result<MinisignSignature> decode_signature(std::string_view base64_file);

// Checks the signature over the file's content and the global signature over the trusted
// comment. The file is read in pieces for prehashed signatures and mapped for legacy ones, so
// neither holds the archive in the heap.
Status verify_file(const MinisignPublicKey& key, const MinisignSignature& sig,
                   const std::filesystem::path& file);

// The version named by a "version:" field of the trusted comment (fields are TAB-separated),
// without leading "v" characters.
std::optional<std::string> signed_version(const MinisignSignature& sig);

}  // namespace keldrin::updater
