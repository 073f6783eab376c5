// Unpacking a release archive (a gzip'd tar) without letting it reach outside its
// destination.
#pragma once

#include <filesystem>

#include "keldrin/base/result.hpp"

namespace keldrin::updater {

// Unpacks `archive` into the existing, empty directory `destination`. Entries with absolute
// paths or "..", links that point outside the destination, and entries other than files,
// directories and links are refused; the whole archive is refused then, and whatever was
// unpacked is left in `destination` for the caller to remove.
Status extract_archive(const std::filesystem::path& archive,
                       const std::filesystem::path& destination);

}  // namespace keldrin::updater
