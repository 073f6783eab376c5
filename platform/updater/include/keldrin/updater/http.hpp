// The updater's HTTPS requests (libcurl): certificates checked against the system's trust
// store, no proxy, every address and redirect checked before it is fetched, a deadline for
// the whole request and a cap on the body.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "keldrin/base/result.hpp"

namespace keldrin::updater {

struct HttpOptions {
  std::string user_agent;
  // Extra certificate authorities to trust instead of the system's. Only tests set it; the
  // program itself always uses the system's trust store.
  std::optional<std::filesystem::path> ca_file;
  // Set from another thread to abandon a transfer (the program is quitting).
  const std::atomic<bool>* cancel = nullptr;
  // Addresses (only their host and port count) that may be reached on a port other than
  // HTTPS's own: the configured endpoints.
  std::vector<std::string> trusted_origins;
  // For the whole request, redirects included.
  std::chrono::milliseconds deadline = std::chrono::minutes(1);
  // The most body bytes taken; a longer answer fails as soon as it passes the cap.
  std::uint64_t max_body = UINT64_MAX;
};

// Whether `url` may be fetched: https only, on port 443 or on the host and port of one of
// `trusted_origins`. A manifest names the archive's address, so this is what stands
// between a hostile manifest and cleartext or internal services.
Status check_address(const std::string& url, const std::vector<std::string>& trusted_origins);

struct HttpResponse {
  long status = 0;
  std::string body;
};

Result<HttpResponse> http_get(const std::string& url, const std::string& accept,
                              const HttpOptions& options);

struct DownloadObserver {
  std::function<void(std::optional<std::uint64_t> content_length)> started;
  std::function<void(std::size_t chunk_length)> chunk;
  // The whole body has arrived (called by the updater, before verification).
  std::function<void()> finished;
};

// Streams a 2xx response's body into `fd`. A non-2xx answer stops before any body is
// written and is reported through the returned status. Redirects are followed, each checked
// with check_address.
Result<long> http_download(const std::string& url, const std::string& accept,
                           const HttpOptions& options, int fd, const DownloadObserver& observer);

}  // namespace keldrin::updater
