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

namespace keldrin::services {

namespace http = boost::beast::http;
using HttpRequest = http::request<http::string_body>;
using Response = http::response<http::string_body>;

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

// What a spooling route makes of a request once its header has arrived, before a byte of the
// body is read: a refusal, answered at once (the body left unread and the connection closed),
// or something to hold until the request has been answered (a place among a bounded number
// of uploads, say; may be null).
using SpoolAdmission = Result<std::shared_ptr<void>, Response>;

// Where a route's bodies are written while they arrive, and how large one may grow.
struct Spool {
  std::filesystem::path dir;
  std::uint64_t max_bytes = 0;
  std::function<SpoolAdmission(const http::request_header<>&)> admit = {};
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
// Takes over the socket of a WebSocket upgrade request.
using UpgradeHandler = std::function<void(boost::asio::ip::tcp::socket, HttpRequest,
                                          std::map<std::string, std::string>)>;

class Router {
 public:
  // `pattern` is a path whose segments are literals, ":name" captures, or a final "*".
  // http::verb::unknown as the method takes every method (the handler sorts them out).
  // With a spool, the route's bodies go to a file as they arrive, refused with 413 once past
  // the spool's limit.
  void add(http::verb method, std::string pattern, Handler handler,
           std::optional<Spool> spool = std::nullopt);
  void add_upgrade(std::string pattern, UpgradeHandler handler);

  // `spooled`: the body of a request to a spooling route, which `request` then lacks.
  Response handle(const HttpRequest& request,
                  std::shared_ptr<const SpooledBody> spooled = nullptr) const;
  // The spool of the route a request goes to, if that route spools its bodies.
  const Spool* spool_for(http::verb method, std::string_view raw_path) const;
  // The upgrade handler for a path, with the pattern's captures.
  std::optional<std::pair<UpgradeHandler, std::map<std::string, std::string>>> find_upgrade(
      std::string_view path) const;

 private:
  struct Route {
    http::verb method;
    std::vector<std::string> segments;
    Handler handler;
    std::optional<Spool> spool;
  };
  const Route* find(http::verb method, std::string_view raw_path, bool& path_known,
                    std::map<std::string, std::string>& captures) const;
  struct Upgrade {
    std::vector<std::string> segments;
    UpgradeHandler handler;
  };
  std::vector<Route> routes_;
  std::vector<Upgrade> upgrades_;
};

// Reply builders. Every reply gets its CORS headers from the router.
Response json_reply(http::status status, const nlohmann::json& body);
Response text_reply(http::status status, std::string body, std::string content_type = "text/plain");
Response empty_reply(http::status status);

// The request body as a JSON object; an empty body counts as {}.
Result<nlohmann::json> json_body(const Request& request);

std::vector<std::pair<std::string, std::string>> parse_query(std::string_view query);

// Accepts connections on 127.0.0.1:`port` (0 picks a free port) on `io` and serves them on
// the session contexts in turn (on `io` when none are given). The router must outlive the
// listener.
// How long the listener waits before accepting again after an accept failed: `first` after one
// failure, doubling with each failure in a row up to `longest`.
struct AcceptBackoff {
  std::chrono::milliseconds first{10};
  std::chrono::milliseconds longest{1000};
};

class Listener {
 public:
  Listener(boost::asio::io_context& io, const Router& router, unsigned short port,
           std::size_t body_limit, std::vector<boost::asio::io_context*> session_contexts = {},
           AcceptBackoff backoff = {});
  ~Listener();
  unsigned short port() const;
  void start();

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace keldrin::services
