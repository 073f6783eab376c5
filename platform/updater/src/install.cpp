#include "keldrin/updater/install.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

#include "keldrin/updater/archive.hpp"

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

Result<fs::path> make_temp_dir(const fs::path& in) {
  std::string pattern = (in / ".keldrin-update-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) return make_error(std::strerror(errno));
  return fs::path(pattern);
}

// The staging directory goes next to the tree, where a rename is sure to stay on one file
// system; when that folder is not ours to write, the system's temporary folder may still be.
Result<fs::path> make_staging_dir(const fs::path& parent) {
  auto beside = make_temp_dir(parent);
  if (beside) return beside;
  std::error_code ec;
  fs::path tmp = fs::temp_directory_path(ec);
  if (ec) return make_error("failed to create temporary directory");
  auto elsewhere = make_temp_dir(tmp);
  if (!elsewhere) return make_error("failed to create temporary directory");
  return elsewhere;
}

Result<dev_t> device_of(const fs::path& p) {
  struct stat st {};
  if (::stat(p.c_str(), &st) != 0) return make_error(std::strerror(errno));
  return st.st_dev;
}

// The privileged swap cannot exchange atomically from a shell, so it moves the old tree
// aside, the new one in, and the old one back if that fails; exit status 4 means the
// restore failed too. The new files take the owner of the tree they replace rather than
// staying with the unprivileged user who unpacked them.
constexpr const char* kPrivilegedSwap =
    "chown -R --reference=\"$2\" -- \"$1\" || exit 2\n"
    "mv -T -- \"$2\" \"$3\" || exit 2\n"
    "if ! mv -T -- \"$1\" \"$2\"; then mv -T -- \"$3\" \"$2\" || exit 4; exit 3; fi\n"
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
      return make_error(kRestoreFailed + aside.string());
    default:
      return make_error("Failed to install the update with administrator rights (status " +
                        std::to_string(code) + ")");
  }
}

}  // namespace

SwapOps system_swap_ops() {
  SwapOps ops;
  ops.exchange = [](const fs::path& a, const fs::path& b) {
    return renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE);
  };
  ops.rename = [](const fs::path& a, const fs::path& b) { return ::rename(a.c_str(), b.c_str()); };
  ops.elevate = {kPkexec};
  return ops;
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
                       const fs::path& executable_in_tree, const SwapOps& ops) {
  std::error_code ec;
  if (!fs::is_directory(tree, ec)) {
    return make_error("Failed to determine updater package extract path.");
  }
  auto staging_path = make_staging_dir(tree.parent_path());
  if (!staging_path) return make_error(staging_path.error());
  ScopedDir staging(staging_path.value());

  auto staging_dev = device_of(staging.path());
  auto tree_dev = device_of(tree.parent_path());
  if (!staging_dev || !tree_dev || staging_dev.value() != tree_dev.value()) {
    return make_error("temp directory is not on the same mount point as the app");
  }

  fs::path unpacked = staging.path() / "unpacked";
  fs::create_directory(unpacked, ec);
  if (ec) return make_error("failed to create temporary directory");
  auto new_tree = extract_archive(archive, unpacked);
  if (!new_tree) return make_error(new_tree.error());
  // A tree without the program would leave nothing to launch next time.
  if (!fs::is_regular_file(new_tree.value() / executable_in_tree, ec)) {
    return make_error("The update does not hold the program at " + executable_in_tree.string());
  }

  // Only world-readable staging makes sense for a tree other users may run.
  ::chmod(staging.path().c_str(), 0755);
  fs::path aside = staging.path() / "previous";
  auto elevated = [&]() -> Status {
    auto status = run_privileged_swap(ops, new_tree.value(), tree, aside);
    if (!status && status.error().rfind(kRestoreFailed, 0) == 0) staging.release();
    return status;
  };
  if (ops.exchange(new_tree.value(), tree) == 0) {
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
