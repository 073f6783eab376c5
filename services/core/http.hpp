// The HTTP layer every port of keldrin-services shares: a router of (method, path pattern)
// routes with CORS on every reply, JSON replies and request bodies, and an asynchronous loopback
// listener (the error shapes belong to the modules that answer with them).
// WebSocket upgrades are handed over whole to the handler registered for their path. Every
// module of keldrin-services speaks this one vocabulary.
#pragma once

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/http.hpp>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "keldrin/base/result.hpp"
#include "services/core/reply_body.hpp"

namespace keldrin::services {

namespace http = boost::beast::http;
using HttpRequest = http::request<http::string_body>;
// A reply's body is text, or a stretch of a stored file sent as it is read (ReplyBody).
using Response = http::response<ReplyBody>;

// A request body that was written to a file of the server's own naming as it arrived (so a
// large upload never sits in memory), mapped read-only once complete. The file is removed when
// the last holder lets go, whether or not the body was ever read.
class SpooledBody {
 public:
  explicit SpooledBody(std::filesystem::path file) : file_(std::move(file)) {}
  ~SpooledBody();
  SpooledBody(const SpooledBody&) = delete;
  SpooledBody& operator=(const SpooledBody&) = delete;

  const std::filesystem::path& file() const { return file_; }
  // Maps the complete file; false when it cannot be read.
  bool map();
  std::string_view bytes() const { return {static_cast<const char*>(data_), size_}; }

 private:
  std::filesystem::path file_;
  void* data_ = nullptr;
  std::size_t size_ = 0;
};

// What a route's check of a request's header gives, before a byte of the body is read: a
// refusal, answered at once (the body left unread and the connection closed), or something to
// hold until the request has been answered (a place among a bounded number of uploads, say;
// may be null).
using Admission = Result<std::shared_ptr<void>, Response>;
using SpoolAdmission = Admission;
using Admit = std::function<Admission(const http::request_header<>&)>;

// The body a JSON route reads at most.
inline constexpr std::uint64_t kJsonBodyLimit = 1024 * 1024;

// What a route lets in, every part decided from the request's header before any of its body is
// read: who may call (`admit`, empty for anyone), how large a body may be (a longer one is
// refused with 413, from its Content-Length or as soon as it passes) and of what kind (a JSON
// route refuses a body of another content type with 415, unread).
struct RouteRules {
  Admit admit = {};
  std::uint64_t body_limit = kJsonBodyLimit;
  bool json = true;
  // Bodies written to a file in this folder as they arrive, instead of memory.
  std::optional<std::filesystem::path> spool_dir = std::nullopt;
  // Answered on the connection's own thread: only for handlers that never wait (no database,
  // files, renders or child processes). Every other handler runs on a worker (see Workers).
  bool quick = false;
};

// Where a route's bodies are written while they arrive, how large one may grow, and who may
// send one.
struct Spool {
  std::filesystem::path dir;
  std::uint64_t max_bytes = 0;
  Admit admit = {};

  // The rules of a route whose bodies are spooled so.
  operator RouteRules() const { return {admit, max_bytes, false, dir}; }  // NOLINT
};

struct Request {
  const HttpRequest& raw;
  std::string path;  // percent-decoded
  // Query parameters in their order, '+' and %-escapes decoded.
  std::vector<std::pair<std::string, std::string>> query;
  // Captures of the route pattern: ":name" segments and "*" (the rest of the path, decoded).
  std::map<std::string, std::string> params;
  // Set for the routes whose bodies are spooled to a file; `raw` then holds no body.
  std::shared_ptr<const SpooledBody> spooled = {};

  std::string header(std::string_view name) const;
  std::optional<std::string> query_value(std::string_view name) const;
  const std::string& param(const std::string& name) const { return params.at(name); }
  std::string_view method() const {
    return {raw.method_string().data(), raw.method_string().size()};
  }
  std::string_view body() const {
    return spooled ? spooled->bytes() : std::string_view(raw.body());
  }
  // The target as sent, still percent-encoded: the path before "?" and the query after it.
  std::string_view target_path() const;
  std::string_view target_query() const;

  // The request as routes see it, with the given route captures; handlers called directly
  // (tests) pass none.
  static Request parse(const HttpRequest& raw, std::map<std::string, std::string> params = {});
};

using Handler = std::function<Response(Request&)>;
// Takes over the socket of a WebSocket upgrade request, with `place`, the connection's share of
// the listener's bound on connections, to hold for as long as the socket is open.
using UpgradeHandler =
    std::function<void(boost::asio::ip::tcp::socket, HttpRequest,
                       std::map<std::string, std::string>, std::shared_ptr<void> place)>;

// Browsers may use the services only from the program's own page and from pages served on the
// loopback interface (the development server, the test pages): every other origin gets no CORS
// grant, and a request from one, a WebSocket upgrade included, is refused outright. A request
// naming a Host other than the loopback address is refused too (a page of a name that resolves
// here, by DNS rebinding). Clients that send no Origin (tools, the test suites) pass.
class Router {
 public:
  Router() = default;
  // `page_origin`: the program's own page, as its requests name it ("keldrin://localhost").
  explicit Router(std::string page_origin) : page_origin_(std::move(page_origin)) {}

  // `pattern` is a path whose segments are literals, ":name" captures, or a final "*".
  // http::verb::unknown as the method takes every method (the handler sorts them out).
  void add(http::verb method, std::string pattern, Handler handler, RouteRules rules);
  void add_upgrade(std::string pattern, UpgradeHandler handler);

  // Answers a request whose header the listener has let in (see admits()). `spooled`: the body
  // of a request to a spooling route, which `request` then lacks.
  Response handle(const HttpRequest& request,
                  std::shared_ptr<const SpooledBody> spooled = nullptr) const;
  // The rules of the route a request goes to; null when no route takes it.
  const RouteRules* rules_for(http::verb method, std::string_view raw_path) const;
  // The upgrade handler for a path, with the pattern's captures.
  std::optional<std::pair<UpgradeHandler, std::map<std::string, std::string>>> find_upgrade(
      std::string_view path) const;

  // A refusal for a request from a foreign origin or naming a foreign Host; nullopt to go on.
  std::optional<Response> refuse_foreign(const http::request_header<>& header) const;
  // Whether a page of `origin` gets a CORS grant.
  bool grants(std::string_view origin) const;
  // Completes a reply to `request`: the CORS grant for a page that may have one, the version
  // and length (and no body for HEAD).
  void finish(Response& res, const http::request_header<>& request) const;

 private:
  struct Route {
    http::verb method;
    std::vector<std::string> segments;
    Handler handler;
    RouteRules rules;
  };
  const Route* find(http::verb method, std::string_view raw_path, bool& path_known,
                    std::map<std::string, std::string>& captures) const;
  struct Upgrade {
    std::vector<std::string> segments;
    UpgradeHandler handler;
  };
  std::string page_origin_;
  std::vector<Route> routes_;
  std::vector<Upgrade> upgrades_;
};

// Reply builders. A reply to a page that may use the services gets its CORS grant from the
// router.
Response json_reply(http::status status, const nlohmann::json& body);
Response text_reply(http::status status, std::string body, std::string content_type = "text/plain");
Response empty_reply(http::status status);

// Whether a Content-Type names JSON ("application/json", "application/…+json", any parameters).
bool is_json_content_type(std::string_view content_type);

// The request body as a JSON object; an empty body counts as {}. A body whose Content-Type is
// not JSON is not read.
Result<nlohmann::json> json_body(const Request& request);

std::vector<std::pair<std::string, std::string>> parse_query(std::string_view query);

// The connections of a process's listeners, bounded: each connection holds a place while it is
// open (a WebSocket for as long as it lives). When every place is taken, a new connection takes
// the place of the one that has waited longest for a request to begin, which is closed; when
// none waits (every connection is in the middle of a request), it takes the place of a body
// that is stuck (below), or else is closed at once.
// Upgraded sockets may hold only part of the places, so that they never shut plain requests out.
// A request's header must arrive whole within `header_time` (from its first byte, or from the
// connection's start); a kept-alive connection waits `idle_time` for its next request, and a
// body being read or a reply being written may stand still no longer. Loopback peers never
// pause for longer.
// A body must keep arriving, too: `body_rate` bytes a second on average from the end of its
// header, with `body_grace` in hand, or the connection is closed (so a body's time is bounded
// by its route's body limit). One that falls `body_stall` behind that rate counts as stuck:
// when every place is taken and no connection waits for a request, a newcomer takes the place
// of the stuck body furthest behind.
struct ConnectionLimits {
  std::size_t connections = 512;
  std::size_t upgraded = 128;
  std::chrono::milliseconds header_time = std::chrono::seconds(10);
  std::chrono::milliseconds idle_time = std::chrono::seconds(30);
  // 16 KiB/s is 128 kbit/s, below the upstream of a poor mobile link: a person's 50 MiB video
  // from such a link passes (in under an hour), a byte every few seconds does not.
  std::uint64_t body_rate = 16 * 1024;
  std::chrono::milliseconds body_grace = std::chrono::seconds(10);
  std::chrono::milliseconds body_stall = std::chrono::seconds(1);
};
class Connections;

// The worker threads that run handlers (all but the quick ones), and how many requests may
// wait for one; a request past that is answered 503 with Retry-After, as a busy database is.
struct WorkerLimits {
  std::size_t threads = 16;
  std::size_t queued = 256;
};
class Workers;
// A pool of workers for listeners to share.
std::shared_ptr<Workers> worker_pool(WorkerLimits limits);

// How long the listener waits before accepting again after an accept failed: `first` after one
// failure, doubling with each failure in a row up to `longest`.
struct AcceptBackoff {
  std::chrono::milliseconds first{10};
  std::chrono::milliseconds longest{1000};
};

// Accepts connections on 127.0.0.1:`port` (0 picks a free port) on `io` and serves them on
// the session contexts in turn (on `io` when none are given), within `connections` (which
// listeners may share; a bound of this listener's own when null), running handlers on
// `workers` (a pool of its own when null). The router must outlive the listener.
class Listener {
 public:
  Listener(boost::asio::io_context& io, const Router& router, unsigned short port,
           std::shared_ptr<Connections> connections = nullptr,
           std::vector<boost::asio::io_context*> session_contexts = {}, AcceptBackoff backoff = {},
           std::shared_ptr<Workers> workers = nullptr);
  ~Listener();
  unsigned short port() const;
  void start();

 private:
  struct State;
  std::shared_ptr<State> state_;
};

// A bound on connections for listeners to share.
std::shared_ptr<Connections> bound_connections(ConnectionLimits limits);

}  // namespace keldrin::services
