// The updater's HTTPS requests (libcurl): certificates checked against the system's trust
// store, no proxy, redirects followed over HTTP(S) only.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "keldrin/base/result.hpp"

namespace keldrin::updater {

struct HttpOptions {
  std::string user_agent;
  // Extra certificate authorities to trust instead of the system's. Only tests set it; the
  // program itself always uses the system's trust store.
  std::optional<std::filesystem::path> ca_file;
  // Set from another thread to abandon a transfer (the program is quitting).
  const std::atomic<bool>* cancel = nullptr;
};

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
// written and is reported through the returned status.
Result<long> http_download(const std::string& url, const std::string& accept,
                           const HttpOptions& options, int fd, const DownloadObserver& observer);

}  // namespace keldrin::updater
