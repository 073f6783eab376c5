#include "keldrin/updater/http.hpp"

#include <curl/curl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <mutex>

namespace keldrin::updater {
namespace {

struct CurlDeleter {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct SlistDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
using CurlPtr = std::unique_ptr<CURL, CurlDeleter>;
using SlistPtr = std::unique_ptr<curl_slist, SlistDeleter>;

void global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

int xfer_info(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  const auto* cancel = static_cast<const std::atomic<bool>*>(user);
  return cancel != nullptr && cancel->load() ? 1 : 0;
}

struct Request {
  CurlPtr curl;
  SlistPtr headers;
  char error[CURL_ERROR_SIZE] = {};
};

Result<std::unique_ptr<Request>> make_request(const std::string& url, const std::string& accept,
                                              const HttpOptions& options) {
  global_init();
  auto req = std::make_unique<Request>();
  req->curl.reset(curl_easy_init());
  if (!req->curl) return make_error("could not start an HTTP request");
  CURL* c = req->curl.get();
  req->headers.reset(curl_slist_append(nullptr, ("Accept: " + accept).c_str()));
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, req->headers.get());
  curl_easy_setopt(c, CURLOPT_USERAGENT, options.user_agent.c_str());
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, req->error);
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  // An address from a manifest must not make us read local files or speak other protocols.
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(c, CURLOPT_MAXREDIRS, 10L);
  // Never through a proxy, whatever the environment says.
  curl_easy_setopt(c, CURLOPT_PROXY, "");
  curl_easy_setopt(c, CURLOPT_NOPROXY, "*");
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
  if (options.ca_file) curl_easy_setopt(c, CURLOPT_CAINFO, options.ca_file->c_str());
  // No overall time limit (an archive may be large on a slow line), but a stalled
  // connection is given up rather than waited on for ever.
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, 30L);
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, 60L);
  curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, &xfer_info);
  curl_easy_setopt(c, CURLOPT_XFERINFODATA, options.cancel);
  return req;
}

std::string describe(const Request& req, CURLcode code) {
  std::string text = req.error[0] != '\0' ? req.error : curl_easy_strerror(code);
  return "error sending request for url (" + std::string(curl_easy_strerror(code)) + "): " + text;
}

long status_of(CURL* c) {
  long status = 0;
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
  return status;
}

bool is_success(long status) {
  return status >= 200 && status <= 299;
}

size_t append_body(char* data, size_t size, size_t count, void* user) {
  static_cast<std::string*>(user)->append(data, size * count);
  return size * count;
}

struct DownloadState {
  CURL* curl;
  int fd;
  const DownloadObserver* observer;
  bool started = false;
  bool refused = false;  // a non-2xx answer: its body is not ours to keep
  int write_errno = 0;

  void start() {
    if (started) return;
    started = true;
    curl_off_t length = -1;
    curl_easy_getinfo(curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    if (observer->started) {
      observer->started(length >= 0
                            ? std::optional<std::uint64_t>(static_cast<std::uint64_t>(length))
                            : std::nullopt);
    }
  }
};

size_t write_file(char* data, size_t size, size_t count, void* user) {
  auto* state = static_cast<DownloadState*>(user);
  size_t total = size * count;
  if (!is_success(status_of(state->curl))) {
    state->refused = true;
    return CURL_WRITEFUNC_ERROR;
  }
  state->start();
  for (size_t done = 0; done < total;) {
    ssize_t n = ::write(state->fd, data + done, total - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      state->write_errno = errno;
      return CURL_WRITEFUNC_ERROR;
    }
    done += static_cast<size_t>(n);
  }
  if (state->observer->chunk) state->observer->chunk(total);
  return total;
}

}  // namespace

Result<HttpResponse> http_get(const std::string& url, const std::string& accept,
                              const HttpOptions& options) {
  auto req = make_request(url, accept, options);
  if (!req) return make_error(req.error());
  CURL* c = req.value()->curl.get();
  HttpResponse response;
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &append_body);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &response.body);
  if (CURLcode code = curl_easy_perform(c); code != CURLE_OK) {
    return make_error(describe(*req.value(), code));
  }
  response.status = status_of(c);
  return response;
}

Result<long> http_download(const std::string& url, const std::string& accept,
                           const HttpOptions& options, int fd, const DownloadObserver& observer) {
  auto req = make_request(url, accept, options);
  if (!req) return make_error(req.error());
  CURL* c = req.value()->curl.get();
  DownloadState state{c, fd, &observer};
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &write_file);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &state);
  CURLcode code = curl_easy_perform(c);
  long status = status_of(c);
  if (state.refused || (code == CURLE_OK && !is_success(status))) return status;
  if (state.write_errno != 0) {
    return make_error(std::string("Failed to write the update to disk: ") +
                      std::strerror(state.write_errno));
  }
  if (code != CURLE_OK) return make_error(describe(*req.value(), code));
  state.start();
  return status;
}

}  // namespace keldrin::updater
