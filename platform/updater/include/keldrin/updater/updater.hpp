// The self-updater: checks the release manifest, downloads and verifies a release, and
// installs it over the running program's install tree.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "keldrin/base/result.hpp"
#include "keldrin/base/version.hpp"
#include "keldrin/updater/check_helper.hpp"
#include "keldrin/updater/http.hpp"
#include "keldrin/updater/install.hpp"
#include "keldrin/updater/manifest.hpp"
#include "keldrin/updater/release_tools.hpp"

namespace keldrin::updater {

// The updater's entry of the plugin settings.
struct UpdaterSettings {
  std::vector<std::string> endpoints;
  std::string pubkey;  // base64 of the minisign public-key file
};

// Reads the updater's entry of the plugin settings: {"endpoints": [...], "pubkey": "..."}.
Result<UpdaterSettings> settings_from_json(const nlohmann::json& settings);

// What one check or download may cost at most. A manifest is a few kilobytes and a release
// tens of megabytes; the deadlines leave a slow line time for either.
struct UpdaterLimits {
  std::uint64_t manifest_bytes = std::uint64_t{1} << 20;
  std::uint64_t archive_bytes = std::uint64_t{1} << 30;
  std::chrono::milliseconds check_deadline = std::chrono::minutes(1);
  std::chrono::milliseconds download_deadline = std::chrono::hours(1);
};

// Facts of this build and process that the settings do not carry.
struct UpdaterEnvironment {
  std::string current_version;
  std::string target;       // operating system, "linux"
  std::string arch;         // e.g. "x86_64"
  std::string bundle_type;  // "tar": the install tree as a gzip'd tar
  std::filesystem::path executable;
  // Test-only: trust this certificate authority file instead of the system's store.
  std::optional<std::filesystem::path> ca_file;
  SwapOps swap = system_swap_ops();
  UpdaterLimits limits;  // tests lower them
  // Fetching, verifying and unpacking; without it every check and download fails.
  ReleaseToolsSource release_tools;
  // When set, checks fetch the manifest through this helper (check_helper.hpp) instead of
  // the release tools, which are then loaded only for a download.
  std::optional<CheckHelper> check_helper;
};

// This build's environment: its version, os, architecture, bundle type and executable, and
// the release tools module and the check helper beside the executable.
UpdaterEnvironment current_environment(std::string current_version);

struct Update {
  std::string current_version;
  Version version;
  std::optional<std::string> date;
  std::optional<std::string> body;
  nlohmann::json raw_json;
  PlatformEntry entry;
};

// A downloaded and verified release archive; the file goes when this does. It is locked
// while it lives, which tells it from the download of a run that was killed.
class DownloadedUpdate {
 public:
  DownloadedUpdate(std::filesystem::path file, int lock_fd)
      : file_(std::move(file)), lock_fd_(lock_fd) {}
  DownloadedUpdate(const DownloadedUpdate&) = delete;
  DownloadedUpdate& operator=(const DownloadedUpdate&) = delete;
  ~DownloadedUpdate();
  const std::filesystem::path& file() const { return file_; }

 private:
  std::filesystem::path file_;
  int lock_fd_;
};

class Updater {
 public:
  // Fails when no endpoint is set or one does not name HTTPS. Each check loads the release
  // tools first and then refuses endpoints they cannot parse as HTTPS addresses.
  static Result<std::unique_ptr<Updater>> create(UpdaterSettings settings,
                                                 UpdaterEnvironment environment);

  // Null when there is no newer release for this build.
  Result<std::optional<Update>> check() const;

  // Downloads the release into a temporary file and verifies its signature.
  Result<std::unique_ptr<DownloadedUpdate>> download(const Update& update,
                                                     const DownloadObserver& observer) const;

  Status install(const DownloadedUpdate& downloaded) const;

  // Cleans up after a run that was killed (see recover_interrupted_update).
  Status recover() const;

  // Makes running and later transfers give up (the program is quitting).
  void cancel() { cancelled_ = true; }

  const std::vector<std::string>& keys() const { return keys_; }

 private:
  Updater(UpdaterSettings settings, UpdaterEnvironment environment, Version current);
  HttpOptions http_options(std::chrono::milliseconds deadline, std::uint64_t max_body) const;
  std::string endpoint_url(const std::string& endpoint) const;
  Result<const ReleaseTools*> tools() const;

  UpdaterSettings settings_;
  UpdaterEnvironment env_;
  Version current_;
  std::vector<std::string> keys_;
  std::atomic<bool> cancelled_{false};
};

}  // namespace keldrin::updater
