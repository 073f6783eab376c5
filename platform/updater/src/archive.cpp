#include "keldrin/updater/archive.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <sys/stat.h>
#include <sys/statvfs.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <system_error>

namespace keldrin::updater {
namespace {

namespace fs = std::filesystem;

struct ReadDeleter {
  void operator()(archive* a) const { archive_read_free(a); }
};
struct WriteDeleter {
  void operator()(archive* a) const { archive_write_free(a); }
};

std::string unsafe(const std::string& what, std::string_view name) {
  return "The update archive holds " + what + ": " + std::string(name);
}

// A relative path that stays below its starting point on its own.
bool is_contained(const fs::path& p) {
  if (p.empty() || p.is_absolute()) return false;
  for (const auto& part : p) {
    if (part == "..") return false;
  }
  return true;
}

// Whether the lexical resolution of `target` from the directory `from` (both relative to the
// destination) stays inside the top folder, which is what becomes the install tree; the
// destination around it is only a staging folder.
bool link_stays_inside(const fs::path& from, const fs::path& target) {
  if (target.empty() || target.is_absolute()) return false;
  int depth = 0;
  for (const auto& part : from / target) {
    if (part == "..") {
      if (--depth < 1) return false;
    } else if (part != "." && !part.empty()) {
      ++depth;
    }
  }
  return true;
}

// No component of `relative` below `root` may already be a symbolic link: writing through
// one could land anywhere.
bool passes_through_link(const fs::path& root, const fs::path& relative) {
  fs::path at = root;
  for (const auto& part : relative.parent_path()) {
    at /= part;
    std::error_code ec;
    if (fs::is_symlink(fs::symlink_status(at, ec))) return true;
  }
  return false;
}

std::string libarchive_error(archive* a, const char* fallback) {
  const char* text = archive_error_string(a);
  return std::string("Failed to unpack the update: ") + (text != nullptr ? text : fallback);
}

// After unpacking, every link must resolve (through the links now on disk) inside the
// top folder; a chain of links can escape where each link alone looks harmless.
Status check_links(const fs::path& top) {
  std::error_code ec;
  fs::path root = fs::canonical(top, ec);
  if (ec) return make_error("Failed to unpack the update: " + ec.message());
  for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::end(it);
       it.increment(ec)) {
    if (!it->is_symlink(ec)) continue;
    fs::path resolved = fs::weakly_canonical(it->path(), ec);
    if (ec) return make_error(unsafe("a link that cannot be resolved", it->path().string()));
    auto rel = resolved.lexically_relative(root);
    if (rel.empty() || *rel.begin() == "..") {
      return make_error(unsafe("a link pointing outside the update",
                               it->path().lexically_relative(root.parent_path()).string()));
    }
  }
  if (ec) return make_error("Failed to unpack the update: " + ec.message());
  return ok_status();
}

// A path as the archive names it, without "." parts or a trailing slash, so that two
// spellings of one path compare equal.
std::string normal_name(const fs::path& rel) {
  fs::path p = rel;
  if (!p.empty() && p.filename().empty()) p = p.parent_path();
  return p.string();
}

constexpr std::uint64_t kMaxExpansion = 32;
constexpr std::uint64_t kFreeSpaceMargin = std::uint64_t{64} << 20;

}  // namespace

UnpackBudget unpack_budget(std::uint64_t archive_bytes, std::uint64_t free_bytes) {
  const std::uint64_t by_ratio =
      archive_bytes > UINT64_MAX / kMaxExpansion ? UINT64_MAX : archive_bytes * kMaxExpansion;
  const std::uint64_t by_space = free_bytes > kFreeSpaceMargin ? free_bytes - kFreeSpaceMargin : 0;
  if (by_space < by_ratio) {
    return {by_space, "There is not enough free space to unpack the update"};
  }
  return {by_ratio, "The update unpacks to more than " + std::to_string(kMaxExpansion) +
                        " times the size of its archive"};
}

Result<fs::path> extract_archive(const fs::path& archive_path, const fs::path& destination_dir) {
  // Entries are written by absolute name below the destination's real path, so that
  // libarchive's symlink guard only ever meets links the archive made.
  std::error_code ec;
  const fs::path destination = fs::canonical(destination_dir, ec);
  if (ec) return make_error("Failed to unpack the update: " + ec.message());
  const auto archive_bytes = fs::file_size(archive_path, ec);
  if (ec) return make_error("Failed to unpack the update: " + ec.message());
  struct statvfs fs_stats {};
  if (::statvfs(destination.c_str(), &fs_stats) != 0) {
    return make_error(std::string("Failed to unpack the update: ") + std::strerror(errno));
  }
  const UnpackBudget budget = unpack_budget(
      archive_bytes, static_cast<std::uint64_t>(fs_stats.f_bavail) * fs_stats.f_frsize);
  std::uint64_t spent = 0;
  std::set<std::string> seen;
  fs::path top;

  std::unique_ptr<archive, ReadDeleter> in(archive_read_new());
  std::unique_ptr<archive, WriteDeleter> out(archive_write_disk_new());
  if (!in || !out) return make_error("Failed to unpack the update: out of memory");
  archive_read_support_filter_gzip(in.get());
  archive_read_support_format_tar(in.get());
  archive_read_support_format_gnutar(in.get());
  // libarchive's own guards stay on as a second line behind the checks below.
  archive_write_disk_set_options(
      out.get(), ARCHIVE_EXTRACT_PERM | ARCHIVE_EXTRACT_TIME | ARCHIVE_EXTRACT_NO_OVERWRITE |
                     ARCHIVE_EXTRACT_SECURE_SYMLINKS | ARCHIVE_EXTRACT_SECURE_NODOTDOT);

  if (archive_read_open_filename(in.get(), archive_path.c_str(), 1 << 16) != ARCHIVE_OK) {
    return make_error(libarchive_error(in.get(), "cannot open the archive"));
  }

  for (;;) {
    archive_entry* entry = nullptr;
    int r = archive_read_next_header(in.get(), &entry);
    if (r == ARCHIVE_EOF) break;
    if (r < ARCHIVE_WARN) return make_error(libarchive_error(in.get(), "unreadable archive"));

    const char* raw_name = archive_entry_pathname(entry);
    std::string name = raw_name != nullptr ? raw_name : "";
    fs::path rel = fs::path(name).lexically_normal();
    if (rel == "." || rel == "./") continue;
    if (!is_contained(rel)) return make_error(unsafe("an entry outside its folder", name));
    if (top.empty()) top = *rel.begin();
    if (*rel.begin() != top) {
      return make_error("The update archive must hold exactly one top-level folder");
    }
    // libarchive would keep the first copy and only warn; tar -x keeps the last. Neither is
    // what a release means.
    if (!seen.insert(normal_name(rel)).second) {
      return make_error(unsafe("the same path twice", name));
    }

    auto type = archive_entry_filetype(entry);
    const char* hardlink = archive_entry_hardlink(entry);
    if (hardlink != nullptr) {
      fs::path target = fs::path(hardlink).lexically_normal();
      if (!is_contained(target) || *target.begin() != top ||
          passes_through_link(destination, target)) {
        return make_error(unsafe("a hard link pointing outside the update", name));
      }
    } else if (type == AE_IFLNK) {
      const char* target = archive_entry_symlink(entry);
      if (target == nullptr || !link_stays_inside(rel.parent_path(), target)) {
        return make_error(unsafe("a link pointing outside the update", name));
      }
    } else if (type != AE_IFREG && type != AE_IFDIR) {
      return make_error(unsafe("an entry that is neither a file, a folder nor a link", name));
    }
    if (passes_through_link(destination, rel)) {
      return make_error(unsafe("an entry inside a link", name));
    }
    const auto size =
        static_cast<std::uint64_t>(std::max<la_int64_t>(0, archive_entry_size(entry)));
    if (size > budget.bytes - spent) return make_error(budget.refusal);
    spent += size;

    // Owners are never restored, and set-id bits are not something an update may carry.
    archive_entry_set_perm(entry, archive_entry_perm(entry) & 0777);
    archive_entry_set_pathname(entry, (destination / rel).c_str());
    if (hardlink != nullptr) {
      archive_entry_set_hardlink(entry,
                                 (destination / fs::path(hardlink).lexically_normal()).c_str());
    }
    // Every warning of the writer is a failure: it means an entry was not written as the
    // archive has it.
    if (archive_write_header(out.get(), entry) != ARCHIVE_OK) {
      return make_error(libarchive_error(out.get(), "cannot write an entry"));
    }
    if (archive_entry_size(entry) > 0 && hardlink == nullptr) {
      const void* block = nullptr;
      size_t block_size = 0;
      la_int64_t offset = 0;
      while ((r = archive_read_data_block(in.get(), &block, &block_size, &offset)) == ARCHIVE_OK) {
        // The header's size bounds what the reader hands out; this holds it to that.
        if (static_cast<std::uint64_t>(offset) + block_size > size) {
          return make_error(unsafe("more content than its header gives", name));
        }
        if (archive_write_data_block(out.get(), block, block_size, offset) != ARCHIVE_OK) {
          return make_error(libarchive_error(out.get(), "cannot write a file"));
        }
      }
      if (r != ARCHIVE_EOF) return make_error(libarchive_error(in.get(), "truncated archive"));
    }
    if (archive_write_finish_entry(out.get()) != ARCHIVE_OK) {
      return make_error(libarchive_error(out.get(), "cannot finish an entry"));
    }
  }
  if (archive_write_close(out.get()) != ARCHIVE_OK) {
    return make_error(libarchive_error(out.get(), "cannot finish the archive"));
  }
  if (top.empty() || !fs::is_directory(fs::symlink_status(destination / top, ec))) {
    return make_error("The update archive must hold exactly one top-level folder");
  }
  if (auto links = check_links(destination / top); !links) return make_error(links.error());
  return destination / top;
}

}  // namespace keldrin::updater
