// Putting a new install tree in place of the running one.
//
// The install tree is the directory that holds the program as bin/<name>, for instance
// /opt/keldrin (bin/keldrin) or ~/.local/lib/keldrin. A release archive holds exactly one
// top-level directory, the new tree, which must hold the program under the same relative
// name. The running process keeps executing its (now unlinked) files; the new tree runs
// at the next launch.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "keldrin/base/result.hpp"
#include "keldrin/updater/release_tools.hpp"

namespace keldrin::updater {

// The file-system steps of the swap. Tests replace them to reach the fallback and the
// privileged paths; each returns 0 or -1 with errno set, like the system calls.
struct SwapOps {
  std::function<int(const std::filesystem::path&, const std::filesystem::path&)> exchange;
  std::function<int(const std::filesystem::path&, const std::filesystem::path&)> rename;
  // mkdtemp: fills in the pattern's XXXXXX and makes the folder.
  std::function<int(std::string& pattern)> make_temp_dir;
  // The command that runs the privileged swap with administrator rights; it is given a
  // program and its arguments to run.
  std::vector<std::string> elevate;
};

SwapOps system_swap_ops();

// The install tree that holds `executable`, which must sit in the tree's "bin" folder.
Result<std::filesystem::path> install_tree_of(const std::filesystem::path& executable);

// Finishes what a killed update left: when the tree is missing and a dead run's staging
// folder holds the previous tree, that goes back in place; staging folders and downloads that
// no running update holds are removed. Runs at start and before every install.
Status recover_interrupted_update(const std::filesystem::path& tree);

// Unpacks `archive` next to `tree` and swaps it in. On any failure the tree is unchanged,
// except when the fallback moves could not restore it (the error then says where it is).
Status install_archive(const std::filesystem::path& archive, const std::filesystem::path& tree,
                       const std::filesystem::path& executable_in_tree, const SwapOps& ops,
                       const ReleaseTools& tools);

}  // namespace keldrin::updater
