// What a running update leaves in the file system, and how a later run tells its own
// from those of a run that was killed.
#pragma once

#include <filesystem>
#include <mutex>
#include <string_view>

#include "unique_fd.hpp"

namespace keldrin::updater {

// Staging folders, beside the install tree or in the temporary folder.
inline constexpr std::string_view kStagingPrefix = ".keldrin-update-";
// Downloaded archives, in the temporary folder.
inline constexpr std::string_view kDownloadPrefix = "keldrin-update-";

// Held while a staging folder or download is created and locked, and while leftovers are
// looked for, so that a fresh one is never taken for a leftover.
std::mutex& leftovers_mutex();

// An exclusive lock on a file or folder that lasts as long as this process holds it; a
// killed run's locks are gone, which is how its leftovers are told apart. Empty when the
// lock is held elsewhere or the path cannot be opened.
UniqueFd try_lock(const std::filesystem::path& path);

}  // namespace keldrin::updater
