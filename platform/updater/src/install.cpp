#include "keldrin/updater/install.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <random>
#include <system_error>

#include "leftovers.hpp"

extern char** environ;

namespace keldrin::updater {
namespace {

namespace fs = std::filesystem;

constexpr const char* kPkexec = "/usr/bin/pkexec";
const std::string kRestoreFailed =
    "failed to install the update and to restore the previous app, which was left at ";

// Removes a directory tree when it goes out of scope, unless released.
class ScopedDir {
 public:
  explicit ScopedDir(fs::path path) : path_(std::move(path)) {}
  ScopedDir(const ScopedDir&) = delete;
  ScopedDir& operator=(const ScopedDir&) = delete;
  ~ScopedDir() {
    if (!path_.empty()) {
      std::error_code ec;
      fs::remove_all(path_, ec);
    }
  }
  const fs::path& path() const { return path_; }
  void release() { path_.clear(); }

 private:
  fs::path path_;
};

bool is_permission_error(int err) {
  return err == EACCES || err == EPERM || err == EROFS;
}

Result<fs::path> make_temp_dir(const SwapOps& ops, const fs::path& in) {
  std::string pattern = (in / (std::string(kStagingPrefix) + "XXXXXX")).string();
  if (ops.make_temp_dir(pattern) != 0) return make_error(std::strerror(errno));
  return fs::path(pattern);
}

struct Staging {
  fs::path path;
  UniqueFd lock;
  bool beside = false;  // in the tree's own folder, where renames stay on one file system
};

// The staging folder goes next to the tree. When that folder is not ours to write, it goes
// to the temporary folder, wherever that is: only the privileged step can put the tree in
// place then, and it moves the new tree over itself.
Result<Staging> make_staging(const SwapOps& ops, const fs::path& parent) {
  std::lock_guard guard(leftovers_mutex());
  auto made = make_temp_dir(ops, parent);
  bool beside = made.ok();
  if (!made) {
    if (!is_permission_error(errno)) return make_error("failed to create temporary directory");
    std::error_code ec;
    fs::path tmp = fs::temp_directory_path(ec);
    if (ec) return make_error("failed to create temporary directory");
    made = make_temp_dir(ops, tmp);
    if (!made) return make_error("failed to create temporary directory");
  }
  UniqueFd lock = try_lock(made.value());
  if (!lock) return make_error("failed to create temporary directory");
  return Staging{made.value(), std::move(lock), beside};
}

std::string random_suffix() {
  std::random_device random;
  std::string out;
  for (int i = 0; i < 12; ++i) out += "0123456789abcdefghijklmnopqrstuvwxyz"[random() % 36];
  return out;
}

// The privileged swap cannot exchange atomically from a shell. It brings the new tree into
// a folder of its own beside the tree (a copy when the staging folder is on another file
// system), gives it the owner of the tree it replaces rather than leaving it with the
// unprivileged user who unpacked it, moves the old tree aside and the new one in, and the
// old one back if that fails; exit status 4 means the restore failed too.
constexpr const char* kPrivilegedSwap =
    "mkdir -m 755 -- \"$3\" || exit 2\n"
    "fail() { rm -rf -- \"$3\"; exit \"$1\"; }\n"
    "mv -T -- \"$1\" \"$3/incoming\" || fail 2\n"
    "chown -R --reference=\"$2\" -- \"$3/incoming\" || fail 2\n"
    "mv -T -- \"$2\" \"$3/previous\" || fail 2\n"
    "if ! mv -T -- \"$3/incoming\" \"$2\"; then mv -T -- \"$3/previous\" \"$2\" || exit 4; fail 3; "
    "fi\n"
    "rm -rf -- \"$3\"\n";

Status run_privileged_swap(const SwapOps& ops, const fs::path& new_tree, const fs::path& tree,
                           const fs::path& aside) {
  std::vector<std::string> args = ops.elevate;
  for (const char* part : {"/bin/sh", "-c", kPrivilegedSwap, "keldrin-update"}) {
    args.emplace_back(part);
  }
  args.push_back(new_tree.string());
  args.push_back(tree.string());
  args.push_back(aside.string());
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  pid_t pid = 0;
  if (int err = posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ); err != 0) {
    return make_error(std::string("Failed to ask for administrator rights: ") + std::strerror(err));
  }
  int wstatus = 0;
  while (waitpid(pid, &wstatus, 0) < 0) {
    if (errno != EINTR)
      return make_error(std::string("Failed to install the update: ") + std::strerror(errno));
  }
  int code = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
  switch (code) {
    case 0:
      return ok_status();
    // pkexec: 126 when the user dismissed the dialog or was not authorised, 127 when no
    // authentication was possible.
    case 126:
    case 127:
      return make_error("Authentication failed or was cancelled");
    case 4:
      return make_error(kRestoreFailed + (aside / "previous").string());
    default:
      return make_error("Failed to install the update with administrator rights (status " +
                        std::to_string(code) + ")");
  }
}

}  // namespace

std::mutex& leftovers_mutex() {
  static std::mutex mutex;
  return mutex;
}

UniqueFd try_lock(const fs::path& path) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  if (!fd || ::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) return UniqueFd();
  return fd;
}

SwapOps system_swap_ops() {
  SwapOps ops;
  ops.exchange = [](const fs::path& a, const fs::path& b) {
    return renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE);
  };
  ops.rename = [](const fs::path& a, const fs::path& b) { return ::rename(a.c_str(), b.c_str()); };
  ops.make_temp_dir = [](std::string& pattern) {
    return ::mkdtemp(pattern.data()) != nullptr ? 0 : -1;
  };
  ops.elevate = {kPkexec};
  return ops;
}

Status recover_interrupted_update(const fs::path& tree) {
  std::lock_guard guard(leftovers_mutex());
  std::error_code ec;
  std::vector<fs::path> folders = {tree.parent_path()};
  if (fs::path tmp = fs::temp_directory_path(ec); !ec && tmp != tree.parent_path()) {
    folders.push_back(tmp);
  }
  std::optional<std::string> failure;
  for (const auto& folder : folders) {
    for (const auto& entry : fs::directory_iterator(folder, ec)) {
      const std::string name = entry.path().filename().string();
      auto status = entry.symlink_status(ec);
      const bool staging = name.starts_with(kStagingPrefix) && fs::is_directory(status);
      const bool download = name.starts_with(kDownloadPrefix) && fs::is_regular_file(status);
      if (!staging && !download) continue;
      // A lock held means a run in progress; one that can be taken means a run that died.
      UniqueFd lock = try_lock(entry.path());
      if (!lock) continue;
      fs::path previous = entry.path() / "previous";
      if (staging && !fs::exists(fs::symlink_status(tree, ec)) &&
          fs::is_directory(fs::symlink_status(previous, ec))) {
        // The run died between moving the old tree aside and the new one in: the old tree
        // goes back, and the update is offered again at the next check.
        if (::rename(previous.c_str(), tree.c_str()) != 0) {
          failure = kRestoreFailed + previous.string();
          continue;
        }
      }
      fs::remove_all(entry.path(), ec);
    }
  }
  if (failure) return make_error(*failure);
  return ok_status();
}

Result<fs::path> install_tree_of(const fs::path& executable) {
  fs::path bin = executable.parent_path();
  if (executable.empty() || bin.filename() != "bin" || !bin.has_parent_path() ||
      bin.parent_path() == bin.root_path()) {
    return make_error("Failed to determine updater package extract path.");
  }
  return bin.parent_path();
}

Status install_archive(const fs::path& archive, const fs::path& tree,
                       const fs::path& executable_in_tree, const SwapOps& ops,
                       const ReleaseTools& tools) {
  if (auto recovered = recover_interrupted_update(tree); !recovered) return recovered;
  std::error_code ec;
  if (!fs::is_directory(tree, ec)) {
    return make_error("Failed to determine updater package extract path.");
  }
  auto made = make_staging(ops, tree.parent_path());
  if (!made) return make_error(made.error());
  Staging& staging_info = made.value();
  ScopedDir staging(staging_info.path);

  fs::path unpacked = staging.path() / "unpacked";
  fs::create_directory(unpacked, ec);
  if (ec) return make_error("failed to create temporary directory");
  auto new_tree = tools.extract_archive(archive, unpacked);
  if (!new_tree) return make_error(new_tree.error());
  // A tree without the program would leave nothing to launch next time.
  if (!fs::is_regular_file(new_tree.value() / executable_in_tree, ec)) {
    return make_error("The update does not hold the program at " + executable_in_tree.string());
  }

  // Only world-readable staging makes sense for a tree other users may run.
  ::chmod(staging.path().c_str(), 0755);
  fs::path aside = staging.path() / "previous";
  auto elevated = [&]() -> Status {
    return run_privileged_swap(
        ops, new_tree.value(), tree,
        tree.parent_path() / (std::string(kStagingPrefix) + "root-" + random_suffix()));
  };
  if (!staging_info.beside) {
    if (auto status = elevated(); !status) return status;
  } else if (ops.exchange(new_tree.value(), tree) == 0) {
    // The previous tree now sits in the staging directory and goes with it.
  } else if (is_permission_error(errno)) {
    if (auto status = elevated(); !status) return status;
  } else if (ops.rename(tree, aside) != 0) {
    int move_err = errno;
    if (!is_permission_error(move_err)) {
      return make_error(std::string("Failed to install the update: ") + std::strerror(move_err));
    }
    if (auto status = elevated(); !status) return status;
  } else if (ops.rename(new_tree.value(), tree) != 0) {
    int move_err = errno;
    if (ops.rename(aside, tree) != 0) {
      // Kept for the next run's recovery, which puts it back once this run lets go.
      staging.release();
      return make_error(kRestoreFailed + aside.string());
    }
    return make_error(std::string("Failed to install the update: ") + std::strerror(move_err));
  }
  // Desktop launchers and file managers notice the new version by its time stamp.
  ::utimensat(AT_FDCWD, tree.c_str(), nullptr, 0);
  return ok_status();
}

}  // namespace keldrin::updater
