// What the updater needs to fetch, verify and unpack a release: libcurl, libsodium and
// libarchive. Loading those libraries (and what they load: two TLS stacks, LDAP, SSH, RTMP)
// costs a start tens of milliseconds before main, so the program keeps them in a module of
// its own that it loads when it first needs them: for a download (a check runs in a helper
// process, check_helper.hpp, or here when no helper is given). Tests and tools link them in
// directly.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "keldrin/base/result.hpp"
#include "keldrin/updater/http.hpp"
#include "keldrin/updater/minisign.hpp"

namespace keldrin::updater {

struct ReleaseTools {
  // The build the tools were made for: a module from another build shares no types with this
  // one, so it is refused rather than called. First, where every build finds it.
  const char* build;
  Status (*check_address)(const std::string& url, const std::vector<std::string>& trusted_origins);
  Result<HttpResponse> (*http_get)(const std::string& url, const std::string& accept,
                                   const HttpOptions& options);
  Result<long> (*http_download)(const std::string& url, const std::string& accept,
                                const HttpOptions& options, int fd,
                                const DownloadObserver& observer);
  Result<MinisignPublicKey> (*decode_public_key)(std::string_view base64_file);
  Result<MinisignSignature> (*decode_signature)(std::string_view base64_file);
  Status (*verify_file)(const MinisignPublicKey& key, const MinisignSignature& sig,
                        const std::filesystem::path& file);
  std::optional<std::string> (*signed_version)(const MinisignSignature& sig);
  Result<std::filesystem::path> (*extract_archive)(const std::filesystem::path& archive,
                                                   const std::filesystem::path& destination);
};

// Gives the tools, loading them on the first call. Called from the updater's worker threads.
using ReleaseToolsSource = std::function<Result<const ReleaseTools*>()>;

// The tools linked into this binary (target keldrin_updater_tools).
const ReleaseTools& linked_release_tools();
ReleaseToolsSource linked_release_tools_source();

// Where the program's module sits in its install tree (and in a build tree): lib/keldrin
// beside the program's bin folder.
std::filesystem::path release_tools_module_path(const std::filesystem::path& executable);

// The module at `path`, opened now and loaded on the first call. Holding the file from the
// start keeps this run's module even when an update replaces the install tree before the
// first use: the new tree's module belongs to another build.
ReleaseToolsSource release_tools_module(const std::filesystem::path& path);

}  // namespace keldrin::updater
