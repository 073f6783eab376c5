// Builders for the updater's tests: release trees and archives, minisign keys and
// signatures (made by the minisign command), and byte-for-byte snapshots of folders.
#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace keldrin::test {

// A temporary folder removed with everything in it.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

struct TarEntry {
  enum class Kind { file, dir, symlink, hardlink };
  std::string name;
  Kind kind = Kind::file;
  std::string content;  // file content, or link target
  unsigned mode = 0644;
};

void write_tar_gz(const std::filesystem::path& out, const std::vector<TarEntry>& entries);

// The entries of a release of the program: keldrin/bin/keldrin and a data file.
std::vector<TarEntry> release_entries(const std::string& version);

struct MinisignKey {
  std::filesystem::path public_file;
  std::filesystem::path secret_file;
  std::string public_base64;  // as the build setting carries it
};

MinisignKey make_minisign_key(const std::filesystem::path& dir, const std::string& name);

struct SignOptions {
  bool legacy = false;
  std::string trusted_comment;  // minisign's default (which names no version) when empty
};

// Signs `file` and returns the base64 text of the signature file.
std::string sign(const MinisignKey& key, const std::filesystem::path& file,
                 const SignOptions& options = {});

std::string base64(const std::string& data);
std::string read_file(const std::filesystem::path& p);
void write_file(const std::filesystem::path& p, const std::string& content);

// Everything below `root`: relative path to kind, mode and content or link target.
std::map<std::string, std::string> snapshot(const std::filesystem::path& root);

}  // namespace keldrin::test
