// Unpacking a release archive (a gzip'd tar) without letting it reach outside its
// destination.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "keldrin/base/result.hpp"

namespace keldrin::updater {

// The most a release may unpack to, and the text that refuses more: a multiple of its
// archive's size (a release's content compresses a few times, a bomb a thousand), and what
// leaves a margin free on the file system it unpacks to.
struct UnpackBudget {
  std::uint64_t bytes = 0;
  std::string refusal;
};
UnpackBudget unpack_budget(std::uint64_t archive_bytes, std::uint64_t free_bytes);

// Unpacks `archive`, which must hold exactly one top-level folder (the new install tree),
// into the existing, empty directory `destination`, and returns that folder. Entries with
// absolute paths or "..", a path given twice, links that point outside the top folder,
// entries other than files, directories and links, and more content than the budget are
// refused; the whole archive is refused then, and whatever was unpacked is left in
// `destination` for the caller to remove.
Result<std::filesystem::path> extract_archive(const std::filesystem::path& archive,
                                              const std::filesystem::path& destination);

}  // namespace keldrin::updater
