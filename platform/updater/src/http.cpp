/*
 * Fetches one https address with libcurl, either into memory or straight to a file descriptor.
 * Both public fetchers go through perform, which checks the address, builds a new curl handle with
 * the time still left, runs it and repeats this for each redirect. While curl runs, on_body sorts
 * the incoming bytes by response status and records in a shared Sink why it stopped; perform reads
 * those flags before curl's own result code, because a deliberate stop looks like a write error to
 * curl.
 */
#include "keldrin/updater/http.hpp"

#include <curl/curl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <regex>
#include <utility>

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

// Concurrent first requests wait here until the one initialisation is done; curl's global setup
// must come before any handle is made.
void global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// A non-zero return makes curl abort the transfer, so setting the flag from another thread ends a
// request that is under way. A null pointer means the request cannot be cancelled.
int xfer_info(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  const auto* cancel = static_cast<const std::atomic<bool>*>(user);
  return cancel != nullptr && cancel->load() ? 1 : 0;
}

struct UrlDeleter {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};

// The parts check_address compares as plain text: the host is in lower case and the port is filled
// in even when the address names none.
struct Address {
  std::string scheme;
  std::string host;
  std::string port;
};

std::optional<Address> parse_address(const std::string& url) {
  std::unique_ptr<CURLU, UrlDeleter> parsed(curl_url());
  if (!parsed || curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) {
    return std::nullopt;
  }
  auto part = [&](CURLUPart which, unsigned flags) -> std::optional<std::string> {
    char* text = nullptr;
    if (curl_url_get(parsed.get(), which, &text, flags) != CURLUE_OK) return std::nullopt;
    std::string out(text);
    // The text belongs to curl's allocator, so it is copied first and then released with
    // curl_free.
    curl_free(text);
    return out;
  };
  auto scheme = part(CURLUPART_SCHEME, 0);
  auto host = part(CURLUPART_HOST, 0);
  // Without this flag an address with no explicit port would fail here instead of yielding its
  // scheme's default.
  auto port = part(CURLUPART_PORT, CURLU_DEFAULT_PORT);
  if (!scheme || !host || !port) return std::nullopt;
  for (auto& c : *host) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return Address{*scheme, *host, *port};
}

// Lives on the heap and stays put: curl keeps raw pointers to the error buffer and the header
// list, so both must last as long as the transfer.
struct Request {
  CurlPtr curl;
  SlistPtr headers;
  char error[CURL_ERROR_SIZE] = {};
};

// Sets up a handle for one address and one hop. The caller adds the write callback, and
// options.cancel must outlive the transfer because curl holds the bare pointer.
Result<std::unique_ptr<Request>> make_request(const std::string& url, const std::string& accept,
                                              const HttpOptions& options,
                                              std::chrono::milliseconds time_left) {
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
  // Keeps curl from using signals for its timeouts, which would disturb a program with several
  // threads.
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  // Only HTTPS, whatever an address says; redirects are followed by hand (see perform) so
  // that each one is checked like the first address.
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "https");
  curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
  // Never through a proxy, whatever the environment says.
  curl_easy_setopt(c, CURLOPT_PROXY, "");
  curl_easy_setopt(c, CURLOPT_NOPROXY, "*");
  // The certificate chain is verified, and the value 2 below also requires the certificate to
  // match the host name.
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
  if (options.ca_file) curl_easy_setopt(c, CURLOPT_CAINFO, options.ca_file->c_str());
  // A server that sends nothing is given up after a minute, and one that sends a trickle
  // when the request's deadline passes.
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, 30L);
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, 60L);
  // Zero would mean no time limit to curl, so the value never goes below 1 ms.
  curl_easy_setopt(c, CURLOPT_TIMEOUT_MS,
                   static_cast<long>(std::max<std::int64_t>(1, time_left.count())));
  // Curl calls xfer_info only when progress reporting is switched on, so cancelling depends on
  // this line.
  curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, &xfer_info);
  curl_easy_setopt(c, CURLOPT_XFERINFODATA, options.cancel);
  return req;
}

// libcurl's own detail says how long it waited ("after 2 ms", "after 30001 milliseconds with
// 0 bytes received"). That figure reaches the person through the update notice and the log,
// and it differs from one try of the same failure to the next, so only what failed is kept.
std::string without_timings(std::string detail) {
  // For example, "Operation timed out after 2 ms with 5 out of 10 bytes received" becomes
  // "Operation timed out".
  static const std::regex timings{
      R"( after [0-9]+ (ms|milliseconds)( with [0-9]+ (out of [0-9]+ )?bytes received)?)"};
  return std::regex_replace(detail, timings, "");
}

// Curl's detail is added only when it says more than the general reason, so the same words do not
// appear twice.
std::string describe(const Request& req, CURLcode code, const std::string& url) {
  const std::string reason = curl_easy_strerror(code);
  const std::string detail = without_timings(req.error);
  std::string text = "error sending request for url (" + reason + "): " + url;
  if (!detail.empty() && detail != reason) text += ": " + detail;
  return text;
}

long status_of(CURL* c) {
  long status = 0;
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
  return status;
}

bool is_success(long status) {
  return status >= 200 && status <= 299;
}

// Other 3xx answers, such as 304, are not followed; perform hands their status back to the caller.
bool is_redirect(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// Where a response's body goes: only 2xx bodies are taken, up to the cap.
struct Sink {
  CURL* curl = nullptr;
  std::uint64_t max_body = UINT64_MAX;
  std::function<bool(CURL*, const char*, std::size_t)> take;
  // Never exceeds max_body, so max_body - taken cannot wrap around; adding a chunk to taken before
  // comparing could overflow with the default cap.
  std::uint64_t taken = 0;
  bool refused = false;  // a non-2xx answer: its body is not ours to keep
  bool too_large = false;
  bool failed = false;  // `take` could not keep it
};

// Curl calls this for each piece of a body. Returning the full size continues the transfer; the
// error value ends it, and the flag set beforehand tells perform which case it was.
size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto* sink = static_cast<Sink*>(user);
  size_t total = size * count;
  long status = status_of(sink->curl);
  // A redirect's own body is read and dropped (still within the cap): curl tells where a
  // redirect leads only once its transfer has ended well.
  if (is_redirect(status) && total <= sink->max_body - sink->taken) {
    sink->taken += total;
    return total;
  }
  if (!is_success(status)) {
    sink->refused = true;
    return CURL_WRITEFUNC_ERROR;
  }
  // With a cap of 100 and 60 bytes taken, a piece of 40 still fits and one of 41 stops the
  // transfer before any of it is passed on.
  if (total > sink->max_body - sink->taken) {
    sink->too_large = true;
    return CURL_WRITEFUNC_ERROR;
  }
  sink->taken += total;
  if (sink->take(sink->curl, data, total)) return total;
  sink->failed = true;
  return CURL_WRITEFUNC_ERROR;
}

// Runs the request and the redirects it leads to, each address checked first, all within
// the one deadline. `take` sees the final 2xx body; `on_success` runs once it has all come.
Result<long> perform(const std::string& url, const std::string& accept, const HttpOptions& options,
                     const std::function<bool(CURL*, const char*, std::size_t)>& take,
                     const std::function<void(CURL*)>& on_success = nullptr) {
  constexpr int kMaxRedirects = 10;
  // Fixed once, before the loop, so a chain of redirects shares one time budget instead of getting
  // a new one per hop.
  const auto deadline = std::chrono::steady_clock::now() + options.deadline;
  std::string current = url;
  for (int redirects = 0;; ++redirects) {
    if (auto allowed = check_address(current, options.trusted_origins); !allowed) {
      return make_error(allowed.error());
    }
    // The cast drops fractions, so less than a whole millisecond left counts as timed out.
    auto time_left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (time_left.count() <= 0) {
      return make_error("error sending request for url (Timeout was reached): " + current);
    }
    auto req = make_request(current, accept, options, time_left);
    if (!req) return make_error(req.error());
    CURL* c = req.value()->curl.get();
    Sink sink{c, options.max_body, take};
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &on_body);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &sink);
    CURLcode code = curl_easy_perform(c);
    long status = status_of(c);
    // Tested before the result code, which here is only a generic write error and would hide the
    // real reason.
    if (sink.too_large) {
      return make_error("the answer from " + current + " is larger than the " +
                        std::to_string(options.max_body) + " bytes allowed");
    }
    if (is_redirect(status) && code == CURLE_OK) {
      char* location = nullptr;
      curl_easy_getinfo(c, CURLINFO_REDIRECT_URL, &location);
      // A redirect that names no target cannot be followed, so its status is returned as the final
      // answer.
      if (location == nullptr) return status;
      // The count starts at 0, so ten redirects are followed and an eleventh, answered to the
      // eleventh request, is an error.
      if (redirects == kMaxRedirects) {
        return make_error(
            "error sending request for url (Number of redirects hit maximum "
            "amount): " +
            url);
      }
      // The text belongs to the handle, which is destroyed at the end of this pass, so it is
      // copied into current first.
      current = location;
      continue;
    }
    // An HTTP answer such as 404 is a result, not an error, whether its body was refused or it had
    // none.
    if (sink.refused || (code == CURLE_OK && !is_success(status))) return status;
    if (sink.failed) return make_error("the answer's body could not be kept");
    if (code != CURLE_OK) return make_error(describe(*req.value(), code, current));
    if (on_success) on_success(c);
    return status;
  }
}

}  // namespace

Status check_address(const std::string& url, const std::vector<std::string>& trusted_origins) {
  auto address = parse_address(url);
  if (!address || address->scheme != "https") {
    return make_error("The update server may only send the updater to https addresses, not to " +
                      url);
  }
  if (address->port == "443") return ok_status();
  for (const auto& trusted : trusted_origins) {
    auto origin = parse_address(trusted);
    if (origin && origin->host == address->host && origin->port == address->port) {
      return ok_status();
    }
  }
  return make_error(
      "The update server may only send the updater to port 443 or to its own "
      "address, not to " +
      url);
}

// Success means that an answer came, not that it was 2xx: for other statuses the body is empty, so
// callers must look at the status.
Result<HttpResponse> http_get(const std::string& url, const std::string& accept,
                              const HttpOptions& options) {
  HttpResponse response;
  auto status = perform(url, accept, options, [&](CURL*, const char* data, std::size_t size) {
    response.body.append(data, size);
    return true;
  });
  if (!status) return make_error(status.error());
  response.status = status.value();
  return response;
}

// Writes the body to fd from its current position and leaves fd open. After a failure, bytes
// already written stay there.
Result<long> http_download(const std::string& url, const std::string& accept,
                           const HttpOptions& options, int fd, const DownloadObserver& observer) {
  bool started = false;
  auto start = [&](CURL* c) {
    // Runs from the first piece of the body and again at the end, so that an empty body is
    // announced too; the flag lets only the first call through.
    if (std::exchange(started, true)) return;
    curl_off_t length = -1;
    curl_easy_getinfo(c, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    if (observer.started) {
      // Curl reports -1 when the server gave no length, which reaches the observer as an empty
      // value.
      observer.started(length >= 0
                           ? std::optional<std::uint64_t>(static_cast<std::uint64_t>(length))
                           : std::nullopt);
    }
  };
  int write_errno = 0;
  auto status = perform(
      url, accept, options,
      [&](CURL* c, const char* data, std::size_t total) {
        start(c);
        for (std::size_t done = 0; done < total;) {
          // A write may take only part of the data, so the loop goes on from where it stopped, and
          // an interrupted call is repeated.
          ssize_t n = ::write(fd, data + done, total - done);
          if (n < 0) {
            if (errno == EINTR) continue;
            // Saved at once, since curl's clean-up may change errno before perform returns.
            write_errno = errno;
            return false;
          }
          done += static_cast<std::size_t>(n);
        }
        if (observer.chunk) observer.chunk(total);
        return true;
      },
      start);
  // Replaces perform's general message about the body with the system's reason.
  if (write_errno != 0) {
    return make_error(std::string("Failed to write the update to disk: ") +
                      std::strerror(write_errno));
  }
  return status;
}

}  // namespace keldrin::updater
