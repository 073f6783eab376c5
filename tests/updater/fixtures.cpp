/*
 * Makes the inputs for updater tests and reads back the results. Archives are written entry by
 * entry with libarchive, keys and signatures come from running the minisign command through the
 * shell, and their files are read back and encoded with base64. snapshot flattens a folder into a
 * map, so two states of a tree can be compared with one equality check.
 */
#include "fixtures.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <sodium.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>

namespace keldrin::test {

namespace fs = std::filesystem;

TempDir::TempDir() {
  std::string pattern = (fs::temp_directory_path() / "keldrin-test-XXXXXX").string();
  // mkdtemp replaces the six X characters in place, so pattern holds the real path afterwards.
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempDir::~TempDir() {
  // The error code overload reports failure without throwing a filesystem error, which must not
  // leave a destructor.
  std::error_code ec;
  fs::remove_all(path_, ec);
}

void write_tar_gz(const fs::path& out, const std::vector<TarEntry>& entries) {
  struct WriteDeleter {
    void operator()(archive* a) const { archive_write_free(a); }
  };
  struct EntryDeleter {
    void operator()(archive_entry* e) const { archive_entry_free(e); }
  };
  std::unique_ptr<archive, WriteDeleter> a(archive_write_new());
  archive_write_add_filter_gzip(a.get());
  archive_write_set_format_pax_restricted(a.get());
  if (archive_write_open_filename(a.get(), out.c_str()) != ARCHIVE_OK) {
    throw std::runtime_error("cannot write " + out.string());
  }
  for (const auto& e : entries) {
    std::unique_ptr<archive_entry, EntryDeleter> entry(archive_entry_new());
    archive_entry_set_pathname(entry.get(), e.name.c_str());
    archive_entry_set_perm(entry.get(), e.mode);
    // One fixed time for every entry, so that the entries do not carry the time of the test run.
    archive_entry_set_mtime(entry.get(), 1765843200, 0);
    switch (e.kind) {
      case TarEntry::Kind::file:
        archive_entry_set_filetype(entry.get(), AE_IFREG);
        archive_entry_set_size(entry.get(), static_cast<la_int64_t>(e.content.size()));
        break;
      case TarEntry::Kind::dir:
        archive_entry_set_filetype(entry.get(), AE_IFDIR);
        break;
      case TarEntry::Kind::symlink:
        archive_entry_set_filetype(entry.get(), AE_IFLNK);
        archive_entry_set_symlink(entry.get(), e.content.c_str());
        break;
      case TarEntry::Kind::hardlink:
        // A hard link is written as a regular file whose content is the name of an earlier entry;
        // it has no size and no data of its own.
        archive_entry_set_filetype(entry.get(), AE_IFREG);
        archive_entry_set_hardlink(entry.get(), e.content.c_str());
        break;
    }
    // The header has to come before the data, and only files have data: for both kinds of link,
    // content already went into the header as the target.
    archive_write_header(a.get(), entry.get());
    if (e.kind == TarEntry::Kind::file)
      archive_write_data(a.get(), e.content.data(), e.content.size());
  }
  archive_write_close(a.get());
}

std::vector<TarEntry> release_entries(const std::string& version) {
  using K = TarEntry::Kind;
  // Folders come before what they hold. For version "1.2.3" the VERSION file holds "1.2.3" and a
  // newline, and the link current leads to it by a name relative to share.
  return {{"keldrin", K::dir, "", 0755},
          {"keldrin/bin", K::dir, "", 0755},
          {"keldrin/bin/keldrin", K::file, "#!/bin/sh\necho keldrin " + version + "\n", 0755},
          {"keldrin/share", K::dir, "", 0755},
          {"keldrin/share/VERSION", K::file, version + "\n", 0644},
          {"keldrin/share/current", K::symlink, "VERSION", 0777}};
}

namespace {

void run(const std::string& cmd) {
  if (std::system(cmd.c_str()) != 0) throw std::runtime_error("command failed: " + cmd);
}

// Inside single quotes the shell leaves spaces and dollar signs alone. The path must not contain a
// single quote itself.
std::string quote(const fs::path& p) {
  std::string quoted(1, '\'');
  quoted.append(p.string()).push_back('\'');
  return quoted;
}

}  // namespace

// A file that cannot be opened reads as empty text, just like an empty one.
std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void write_file(const fs::path& p, const std::string& content) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << content;
}

std::string base64(const std::string& data) {
  // The encoded length counts a terminating NUL: three bytes such as "abc" need 5, and the resize
  // below leaves the 4 characters "YWJj".
  std::string out(sodium_base64_encoded_len(data.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(data.data()),
                    data.size(), sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);  // the terminating NUL
  return out;
}

MinisignKey make_minisign_key(const fs::path& dir, const std::string& name) {
  MinisignKey key{dir / (name + ".pub"), dir / (name + ".key"), ""};
  // -W makes a key without a password, so signing later does not prompt, and -f replaces an
  // existing key pair.
  run("minisign -G -W -f -p " + quote(key.public_file) + " -s " + quote(key.secret_file) +
      " >/dev/null");
  // The whole text of the public key file is encoded, including its comment line.
  key.public_base64 = base64(read_file(key.public_file));
  return key;
}

// The signature file stays next to the signed one, with .minisig added to the full name. The
// trusted comment is placed between single quotes, so it must not contain one.
std::string sign(const MinisignKey& key, const fs::path& file, const SignOptions& options) {
  fs::path sig = file.string() + ".minisig";
  std::string cmd =
      "minisign -S -s " + quote(key.secret_file) + " -m " + quote(file) + " -x " + quote(sig);
  if (options.legacy) cmd += " -l";
  if (!options.trusted_comment.empty()) cmd += " -t '" + options.trusted_comment + "'";
  run(cmd + " >/dev/null");
  return base64(read_file(sig));
}

std::map<std::string, std::string> snapshot(const fs::path& root) {
  std::map<std::string, std::string> out;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::end(it); ++it) {
    const auto& p = it->path();
    auto rel = p.lexically_relative(root).string();
    struct stat st {};
    // lstat describes a link itself instead of its target. The mask keeps the permission bits,
    // which are printed in decimal: 0644 becomes "420".
    lstat(p.c_str(), &st);
    std::string mode = std::to_string(st.st_mode & 07777);
    // Links are tested first because is_directory follows them, and a link to a folder would
    // otherwise be recorded as a folder.
    if (it->is_symlink()) {
      out[rel] = "link " + fs::read_symlink(p).string();
    } else if (it->is_directory()) {
      out[rel] = "dir " + mode;
    } else {
      out[rel] = "file " + mode + " " + read_file(p);
    }
  }
  return out;
}

}  // namespace keldrin::test
