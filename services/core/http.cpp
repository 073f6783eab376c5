#include "services/core/http.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket/rfc6455.hpp>
#include <chrono>
#include <limits>
#include <list>
#include <mutex>

#include "keldrin/base/text.hpp"
#include "services/core/boundary.hpp"
#include "services/core/db.hpp"
#include "services/core/ids.hpp"
#include "services/core/json_text.hpp"
#include "services/core/log.hpp"
#include "services/core/multipart.hpp"

namespace keldrin::services {
namespace beast = boost::beast;
namespace asio = boost::asio;
using tcp = asio::ip::tcp;

namespace {

constexpr const char* kAllowHeaders =
    "apikey, authorization, x-client-info, content-type, accept, accept-profile, "
    "content-profile, prefer, x-supabase-api-version, x-upsert, cache-control, x-metadata, "
    "x-region, x-retry-count, range, tus-resumable, upload-length, upload-metadata, "
    "upload-offset";
constexpr const char* kExposeHeaders =
    "X-Supabase-Api-Version, Content-Range, x-relay-error, Location, Stream-Media-Id";

std::vector<std::string> split_path(std::string_view path) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start <= path.size()) {
    auto end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    if (end > start) out.emplace_back(path.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

// Matches the raw (still encoded) path so that an encoded '/' stays inside its segment.
std::optional<std::map<std::string, std::string>> match(const std::vector<std::string>& pattern,
                                                        std::string_view raw_path) {
  const auto parts = split_path(raw_path);
  std::map<std::string, std::string> captures;
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    const auto& seg = pattern[i];
    if (seg == "*") {
      std::string rest;
      for (std::size_t j = i; j < parts.size(); ++j) {
        if (!rest.empty()) rest += '/';
        rest += percent_decode(parts[j], false);
      }
      captures["*"] = rest;
      return captures;
    }
    if (i >= parts.size()) return std::nullopt;
    if (seg.front() == ':') {
      captures[seg.substr(1)] = percent_decode(parts[i], false);
    } else if (seg != parts[i]) {
      return std::nullopt;
    }
  }
  if (parts.size() != pattern.size()) return std::nullopt;
  return captures;
}

// A module that leaves a busy database to the router: the client may simply try again.
Response busy_reply() {
  auto res = json_reply(
      http::status::service_unavailable,
      {{"message", "the database is busy with other writes; try again shortly"}, {"code", "busy"}});
  res.set(http::field::retry_after, "1");
  return res;
}

// What a client gets when something nobody expected went wrong while answering it.
Response internal_error_reply() {
  return json_reply(http::status::internal_server_error,
                    {{"message", "internal error"}, {"code", "internal"}});
}

// A Host header's name without its port; "[::1]" keeps its brackets.
std::string_view host_name(std::string_view host) {
  if (host.starts_with('[')) return host.substr(0, host.find(']') + 1);
  return host.substr(0, host.find(':'));
}

// "http://<loopback name>" with an optional ":<port>", exactly as a browser names the origin.
bool is_loopback_page(std::string_view origin) {
  for (const std::string_view page : {"http://127.0.0.1", "http://localhost"}) {
    if (!origin.starts_with(page)) continue;
    const auto rest = origin.substr(page.size());
    if (rest.empty()) return true;
    const auto port = rest.substr(1);
    return rest.front() == ':' && !port.empty() && port.size() <= 5 && port.front() != '0' &&
           port.find_first_not_of("0123456789") == std::string_view::npos &&
           std::stoul(std::string(port)) <= 65535;
  }
  return false;
}

Response refusal(http::status status, std::string message) {
  return json_reply(status, {{"message", std::move(message)}});
}

}  // namespace

bool Router::grants(std::string_view origin) const {
  return (!page_origin_.empty() && origin == page_origin_) || is_loopback_page(origin);
}

std::optional<Response> Router::refuse_foreign(const http::request_header<>& header) const {
  const auto host = header.find(http::field::host);
  if (host != header.end()) {
    const auto name = host_name({host->value().data(), host->value().size()});
    if (name != "127.0.0.1" && name != "[::1]" &&
        !beast::iequals(beast::string_view(name.data(), name.size()), "localhost")) {
      return refusal(http::status::misdirected_request, "this host name is not served here");
    }
  }
  const auto origin = header.find(http::field::origin);
  if (origin != header.end() && !grants({origin->value().data(), origin->value().size()})) {
    return refusal(http::status::forbidden, "requests from this origin are not served");
  }
  return std::nullopt;
}

void Router::finish(Response& res, const http::request_header<>& request) const {
  const auto origin = request.find(http::field::origin);
  if (origin != request.end() && grants({origin->value().data(), origin->value().size()})) {
    res.set(http::field::access_control_allow_origin, origin->value());
    res.set(http::field::access_control_expose_headers, kExposeHeaders);
    res.set(http::field::vary, "Origin");
  }
  res.version(request.version());
  res.prepare_payload();
  // The length stays that of the body a GET would get.
  if (request.method() == http::verb::head) res.body() = ReplyBody::value_type();
}

namespace {

// Asio opens sockets without close-on-exec: a program the services start must not keep a port
// or a connection open after the services let it go.
void set_close_on_exec(int fd) {
  const int flags = fcntl(fd, F_GETFD);
  if (flags >= 0) fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
}

// A new file for a spooled body, which must not exist yet.
bool open_close_on_exec(beast::file& file, const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  file.native_handle(fd);
  return true;
}

}  // namespace

SpooledBody::~SpooledBody() {
  if (data_ != nullptr) munmap(data_, size_);
  std::error_code ignored;
  std::filesystem::remove(file_, ignored);
}

bool SpooledBody::map() {
  std::error_code ec;
  const auto size = std::filesystem::file_size(file_, ec);
  if (ec) return false;
  if (size == 0) return true;
  const int fd = ::open(file_.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  void* data = mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
  ::close(fd);
  if (data == MAP_FAILED) return false;
  data_ = data;
  size_ = size;
  return true;
}

std::string Request::header(std::string_view name) const {
  const auto it = raw.find(beast::string_view(name.data(), name.size()));
  return it == raw.end() ? std::string() : std::string(it->value());
}

std::string_view Request::target_path() const {
  const std::string_view target(raw.target().data(), raw.target().size());
  return target.substr(0, target.find('?'));
}

std::string_view Request::target_query() const {
  const std::string_view target(raw.target().data(), raw.target().size());
  const auto mark = target.find('?');
  return mark == std::string_view::npos ? std::string_view{} : target.substr(mark + 1);
}

Request Request::parse(const HttpRequest& raw, std::map<std::string, std::string> params) {
  Request request{raw, {}, {}, std::move(params)};
  request.path = percent_decode(request.target_path(), false);
  request.query = parse_query(request.target_query());
  return request;
}

std::optional<std::string> Request::query_value(std::string_view name) const {
  for (const auto& [k, v] : query) {
    if (k == name) return v;
  }
  return std::nullopt;
}

std::vector<std::pair<std::string, std::string>> parse_query(std::string_view query) {
  std::vector<std::pair<std::string, std::string>> out;
  std::size_t start = 0;
  while (start < query.size()) {
    auto end = query.find('&', start);
    if (end == std::string_view::npos) end = query.size();
    const auto part = query.substr(start, end - start);
    if (!part.empty()) {
      const auto eq = part.find('=');
      out.emplace_back(
          percent_decode(part.substr(0, eq), true),
          eq == std::string_view::npos ? std::string() : percent_decode(part.substr(eq + 1), true));
    }
    start = end + 1;
  }
  return out;
}

void Router::add(http::verb method, std::string pattern, Handler handler, RouteRules rules) {
  routes_.push_back(Route{method, split_path(pattern), std::move(handler), std::move(rules)});
}

const Router::Route* Router::find(http::verb method, std::string_view raw_path, bool& path_known,
                                  std::map<std::string, std::string>& captures) const {
  if (method == http::verb::head) method = http::verb::get;
  for (const auto& route : routes_) {
    if (auto m = match(route.segments, raw_path)) {
      path_known = true;
      if (route.method == method || route.method == http::verb::unknown) {
        captures = std::move(*m);
        return &route;
      }
    }
  }
  return nullptr;
}

const RouteRules* Router::rules_for(http::verb method, std::string_view raw_path) const {
  bool path_known = false;
  std::map<std::string, std::string> captures;
  const Route* route = find(method, raw_path, path_known, captures);
  return route ? &route->rules : nullptr;
}

void Router::add_upgrade(std::string pattern, UpgradeHandler handler) {
  upgrades_.push_back(Upgrade{split_path(pattern), std::move(handler)});
}

std::optional<std::pair<UpgradeHandler, std::map<std::string, std::string>>> Router::find_upgrade(
    std::string_view path) const {
  for (const auto& up : upgrades_) {
    if (auto captures = match(up.segments, path)) return std::pair{up.handler, *captures};
  }
  return std::nullopt;
}

Response Router::handle(const HttpRequest& raw, std::shared_ptr<const SpooledBody> spooled) const {
  const std::string_view target(raw.target().data(), raw.target().size());
  const auto raw_path = target.substr(0, target.find('?'));
  Response res;
  if (raw.method() == http::verb::options) {
    res = empty_reply(http::status::no_content);
    res.set(http::field::access_control_allow_methods,
            "GET, POST, PUT, PATCH, DELETE, HEAD, OPTIONS");
    res.set(http::field::access_control_allow_headers, kAllowHeaders);
    res.set(http::field::access_control_max_age, "86400");
  } else {
    bool path_known = false;
    std::map<std::string, std::string> captures;
    const Route* found = find(raw.method(), raw_path, path_known, captures);
    if (!found) {
      res = path_known
                ? json_reply(http::status::method_not_allowed, {{"message", "method not allowed"}})
                : json_reply(http::status::not_found, {{"message", "not found"}});
    } else {
      // Whatever a handler throws ends this request only; the modules answer their own
      // failures in their own shapes, so anything arriving here is unexpected.
      const auto where = std::string(raw.method_string()) + " " + std::string(raw_path);
      res = contained(
          "http", where,
          [&] {
            auto req = Request::parse(raw, std::move(captures));
            req.spooled = std::move(spooled);
            try {
              return found->handler(req);
            } catch (const DbError& e) {
              if (!e.is_busy()) throw;
              return busy_reply();
            }
          },
          internal_error_reply);
    }
  }
  finish(res, raw);
  res.keep_alive(raw.keep_alive());
  return res;
}

Response json_reply(http::status status, const nlohmann::json& body) {
  Response res{status, 11};
  res.set(http::field::content_type, "application/json; charset=utf-8");
  res.body() = body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  return res;
}

Response text_reply(http::status status, std::string body, std::string content_type) {
  Response res{status, 11};
  res.set(http::field::content_type, content_type);
  res.body() = std::move(body);
  return res;
}

Response empty_reply(http::status status) {
  return Response{status, 11};
}

bool is_json_content_type(std::string_view content_type) {
  const auto type = media_type(content_type);
  return type == "application/json" ||
         (type.starts_with("application/") && type.ends_with("+json"));
}

Result<nlohmann::json> json_body(const Request& request) {
  if (request.body().empty()) return nlohmann::json::object();
  if (!is_json_content_type(request.header("content-type"))) {
    return make_error("the request body is not JSON (Content-Type " +
                      request.header("content-type") + ")");
  }
  auto json = parse_json(request.body());
  if (!json) return make_error("the request body is not usable: " + json.error());
  if (!json.value().is_object()) return make_error("the request body must be a JSON object");
  return json;
}

// ---- listener -------------------------------------------------------------------------------

namespace {

// Filters such as in.(...) over a hundred ids make long request lines; a header past this is no
// request of the page's (nor of the hosted gateway, which takes no more).
constexpr std::uint32_t kHeaderLimit = 32 * 1024;
// How much of an unread body a refusal waits for before the connection closes.
constexpr std::size_t kDrainBytes = 16 * 1024 * 1024;
constexpr std::chrono::seconds kDrainTime{10};
// A preflight carries no body and is answered by the router for every path.
const RouteRules kPreflight{{}, 0, false};

}  // namespace

class Connections : public std::enable_shared_from_this<Connections> {
 public:
  // One open connection's place; given back when the connection ends.
  class Place {
   public:
    Place(std::shared_ptr<Connections> owner, std::function<void()> close)
        : owner_(std::move(owner)), close_(std::move(close)) {}
    ~Place() { owner_->release(*this); }
    Place(const Place&) = delete;
    Place& operator=(const Place&) = delete;

   private:
    friend class Connections;
    std::shared_ptr<Connections> owner_;
    std::function<void()> close_;  // asks the connection to close; callable on any thread
    std::list<Place*>::iterator waiting_at_;
    bool waiting_ = false;
    bool evicted_ = false;
    bool upgraded_ = false;
  };

  explicit Connections(ConnectionLimits limits) : limits_(limits) {}
  const ConnectionLimits& limits() const { return limits_; }

  // A place for a new connection, or null when it must be closed at once.
  std::shared_ptr<Place> admit(std::function<void()> close) {
    std::lock_guard lock(mutex_);
    if (open_ - closing_ >= limits_.connections) {
      if (waiting_.empty()) return nullptr;
      Place& oldest = *waiting_.front();
      waiting_.pop_front();
      oldest.waiting_ = false;
      oldest.evicted_ = true;
      ++closing_;
      oldest.close_();
    }
    ++open_;
    return std::make_shared<Place>(shared_from_this(), std::move(close));
  }

  // The connection waits for a request to begin (or has been answered and only reads what is
  // left of a refused body), and may be closed to make room meanwhile.
  void wait(Place& place) {
    std::lock_guard lock(mutex_);
    if (place.waiting_ || place.evicted_) return;
    place.waiting_at_ = waiting_.insert(waiting_.end(), &place);
    place.waiting_ = true;
  }

  // A request has begun on the connection; false when the connection was closed to make room.
  bool begin(Place& place) {
    std::lock_guard lock(mutex_);
    leave_waiting(place);
    return !place.evicted_;
  }

  // Whether the connection may become a WebSocket; if so, it counts as one from now on.
  bool upgrade(Place& place) {
    std::lock_guard lock(mutex_);
    if (upgraded_ >= limits_.upgraded) return false;
    ++upgraded_;
    place.upgraded_ = true;
    return true;
  }

 private:
  void leave_waiting(Place& place) {
    if (!place.waiting_) return;
    waiting_.erase(place.waiting_at_);
    place.waiting_ = false;
  }

  void release(Place& place) {
    std::lock_guard lock(mutex_);
    leave_waiting(place);
    --open_;
    if (place.evicted_) --closing_;
    if (place.upgraded_) --upgraded_;
  }

  std::mutex mutex_;
  const ConnectionLimits limits_;
  std::size_t open_ = 0;
  std::size_t closing_ = 0;  // closed to make room, not yet gone
  std::size_t upgraded_ = 0;
  std::list<Place*> waiting_;  // oldest first
};

std::shared_ptr<Connections> bound_connections(ConnectionLimits limits) {
  return std::make_shared<Connections>(limits);
}

namespace {

// One connection: reads a request's header first, and decides from it alone whether the request
// may be served and how much body it may send; then reads the body into memory or, for a
// spooling route, into a file; answers; and waits for the next request.
class Session : public std::enable_shared_from_this<Session> {
 public:
  Session(tcp::socket socket, const Router& router) : stream_(std::move(socket)), router_(router) {}

  auto executor() { return stream_.get_executor(); }

  void start(std::shared_ptr<Connections> connections, std::shared_ptr<Connections::Place> place) {
    connections_ = std::move(connections);
    place_ = std::move(place);
    read();
  }

  // Closes the connection to make room for another (on its own strand).
  void evicted() { stream_.close(); }

 private:
  void read() {
    header_parser_.emplace();
    header_parser_->header_limit(kHeaderLimit);
    // The route decides the body's limit once the header is known. (Not boost::none: this
    // Beast compares a content length with it as an optional, and any length exceeds none.)
    header_parser_->body_limit(std::numeric_limits<std::uint64_t>::max());
    connections_->wait(*place_);
    if (requests_ == 0 || buffer_.size() > 0) {
      read_header();
      return;
    }
    // Kept alive: the next request's first bytes may take the idle time, its header no longer
    // than any other's.
    stream_.expires_after(connections_->limits().idle_time);
    stream_.async_read_some(buffer_.prepare(16 * 1024),
                            [self = shared_from_this()](beast::error_code ec, std::size_t n) {
                              if (ec) return;
                              self->buffer_.commit(n);
                              self->read_header();
                            });
  }

  void read_header() {
    stream_.expires_after(connections_->limits().header_time);
    http::async_read_header(stream_, buffer_, *header_parser_,
                            beast::bind_front_handler(&Session::on_header, shared_from_this()));
  }

  void on_header(beast::error_code ec, std::size_t header_bytes) {
    if (!connections_->begin(*place_)) return;
    if (ec == http::error::end_of_stream) {
      stream_.socket().shutdown(tcp::socket::shutdown_send, ec);
      return;
    }
    // The parser holds to its limit only while the header is incomplete; one that arrived whole
    // in a single read is measured here.
    if (ec == http::error::header_limit || (!ec && header_bytes > kHeaderLimit)) {
      auto res = refusal(http::status::request_header_fields_too_large,
                         "the request's header is too large");
      res.prepare_payload();
      respond(std::move(res), false, true);
      return;
    }
    if (ec) return;
    ++requests_;
    header_ = header_parser_->get().base();
    body_follows_ = !header_parser_->is_done();
    keep_alive_ = header_parser_->keep_alive();
    const auto& header = header_;
    if (auto refused = router_.refuse_foreign(header)) {
      refuse(std::move(*refused));
      return;
    }
    const std::string_view target(header.target().data(), header.target().size());
    const auto path = target.substr(0, target.find('?'));
    if (beast::websocket::is_upgrade(header)) {
      if (auto up = router_.find_upgrade(path)) {
        upgrade(std::move(*up));
        return;
      }
    }
    const RouteRules* rules = header.method() == http::verb::options
                                  ? &kPreflight
                                  : router_.rules_for(header.method(), path);
    if (rules == nullptr) {
      // Not found, or not allowed: the router's own answer.
      respond(router_.handle(HttpRequest(header)), !body_follows_ && keep_alive_, body_follows_);
      return;
    }
    // Who may call comes first; then how much, and what, they may send.
    if (rules->admit && !admit(*rules, header)) return;
    if (const auto length = header_parser_->content_length();
        length && *length > rules->body_limit) {
      refuse(too_large());
      return;
    }
    const auto content_type = header[http::field::content_type];
    if (rules->json && body_follows_ &&
        !is_json_content_type({content_type.data(), content_type.size()})) {
      refuse(not_json({content_type.data(), content_type.size()}));
      return;
    }
    if (rules->spool_dir) {
      spooled_ = std::make_shared<SpooledBody>(*rules->spool_dir / ("incoming-" + random_hex(16)));
      file_parser_.emplace(std::move(*header_parser_));
      file_parser_->body_limit(rules->body_limit);
      // Opened here rather than by the body, so that no program the services start inherits it.
      if (beast::file file; open_close_on_exec(file, spooled_->file())) {
        file_parser_->get().body().reset(std::move(file), ec);
      } else {
        ec = beast::errc::make_error_code(beast::errc::io_error);
      }
      if (ec) {
        refuse(refusal(http::status::internal_server_error, "the upload cannot be received"));
        return;
      }
      read_body(*file_parser_,
                [self = shared_from_this()](beast::error_code read_ec) { self->on_file(read_ec); });
      return;
    }
    parser_.emplace(std::move(*header_parser_));
    parser_->body_limit(rules->body_limit);
    read_body(*parser_,
              [self = shared_from_this()](beast::error_code read_ec) { self->on_read(read_ec); });
  }

  // Reads the rest of a body, allowing it to stand still no longer than the idle time at once.
  template <typename Parser, typename Done>
  void read_body(Parser& parser, Done done) {
    if (parser.is_done()) {
      done(beast::error_code{});
      return;
    }
    stream_.expires_after(connections_->limits().idle_time);
    http::async_read_some(stream_, buffer_, parser,
                          [self = shared_from_this(), &parser, done = std::move(done)](
                              beast::error_code ec, std::size_t) mutable {
                            if (ec) {
                              done(ec);
                              return;
                            }
                            self->read_body(parser, std::move(done));
                          });
  }

  // Hands the socket to the route's upgrade handler, with this connection's place.
  void upgrade(std::pair<UpgradeHandler, std::map<std::string, std::string>> up) {
    if (body_follows_) {
      refuse(refusal(http::status::bad_request, "an upgrade request carries no body"));
      return;
    }
    if (!connections_->upgrade(*place_)) {
      auto busy = refusal(http::status::service_unavailable,
                          "too many sockets are open; try again shortly");
      busy.set(http::field::retry_after, "5");
      refuse(std::move(busy));
      return;
    }
    HttpRequest request(std::move(header_));
    const auto where = "upgrade " + std::string(request.target());
    stream_.expires_never();
    // The socket is the upgrade handler's from here; if the handler throws, the socket
    // goes with it, closed.
    contained(
        "http", where,
        [&] {
          up.first(stream_.release_socket(), std::move(request), std::move(up.second),
                   std::move(place_));
        },
        [] {});
  }

  // Asks the route whether the request may send its body; answers a refusal at once.
  bool admit(const RouteRules& rules, const http::request_header<>& header) {
    std::optional<Response> refused = contained(
        "http", "admitting " + std::string(header.target()),
        [&]() -> std::optional<Response> {
          auto admitted = rules.admit(header);
          if (!admitted) return admitted.error();
          admission_ = std::move(admitted).value();
          return std::nullopt;
        },
        [] { return std::optional<Response>(internal_error_reply()); });
    if (!refused) return true;
    refuse(std::move(*refused));
    return false;
  }

  // Answers a request from its header alone. A request that has a body still to come is the
  // connection's last: its body is never read.
  void refuse(Response res) {
    admission_.reset();
    router_.finish(res, header_);
    respond(std::move(res), !body_follows_ && keep_alive_, body_follows_);
  }

  static Response too_large() {
    return refusal(http::status::payload_too_large, "payload too large");
  }

  // As the REST layer answers a body it cannot take, which the other modules' clients read too.
  static Response not_json(std::string_view content_type) {
    return json_reply(http::status::unsupported_media_type,
                      {{"code", "PGRST107"},
                       {"message", "The Content-Type sent in the request is invalid"},
                       {"details", "JSON bodies only, not \"" + std::string(content_type) + "\""},
                       {"hint", nullptr}});
  }

  void on_file(beast::error_code ec) {
    // The file goes as soon as the request is answered (or refused), before the reply leaves;
    // so does what its admission holds.
    auto spooled = std::move(spooled_);
    auto admission = std::move(admission_);
    if (ec) file_parser_.reset();
    if (ec == http::error::body_limit) {
      spooled.reset();
      refuse(too_large());
      return;
    }
    if (ec) return;
    auto message = file_parser_->release();
    message.body().close();
    if (!spooled->map()) {
      spooled.reset();
      body_follows_ = true;  // read whole, but the connection goes with the failure
      refuse(refusal(http::status::internal_server_error, "the upload cannot be read back"));
      return;
    }
    const HttpRequest request(std::move(message.base()));
    auto response = router_.handle(request, std::move(spooled));
    admission.reset();
    respond(std::move(response), request.keep_alive());
  }

  void on_read(beast::error_code ec) {
    auto admission = std::move(admission_);
    if (ec == http::error::body_limit) {
      refuse(too_large());
      return;
    }
    if (ec) return;
    auto request = parser_->release();
    auto response = router_.handle(request);
    admission.reset();
    respond(std::move(response), request.keep_alive());
  }

  // `drain`: the request's body was never read, and the client may still be sending it.
  void respond(Response res, bool keep_alive, bool drain = false) {
    res_ = std::make_shared<Response>(std::move(res));
    res_->keep_alive(keep_alive);
    serializer_.emplace(*res_);
    write(keep_alive, drain);
  }

  // Writes the reply, allowing it to stand still no longer than the idle time at once.
  void write(bool keep_alive, bool drain) {
    stream_.expires_after(connections_->limits().idle_time);
    http::async_write_some(
        stream_, *serializer_,
        [self = shared_from_this(), keep_alive, drain](beast::error_code ec, std::size_t) {
          if (!ec && !self->serializer_->is_done()) {
            self->write(keep_alive, drain);
            return;
          }
          self->serializer_.reset();
          self->res_.reset();
          if (ec) return;
          if (!keep_alive) {
            self->stream_.socket().shutdown(tcp::socket::shutdown_send, ec);
            if (drain) {
              // Answered: its place may go to a newcomer meanwhile.
              self->connections_->wait(*self->place_);
              self->stream_.expires_after(kDrainTime);
              self->drain(kDrainBytes);
            }
            return;
          }
          self->read();
        });
  }

  // Closing on bytes not yet read would reset the connection, and the client, still
  // writing, would lose the answer already sent; so what arrives is read and dropped, within
  // a bound of bytes and time, before the connection closes.
  void drain(std::size_t left) {
    stream_.async_read_some(asio::buffer(scratch_), [self = shared_from_this(), left](
                                                        beast::error_code ec, std::size_t read) {
      if (!ec && read < left) self->drain(left - read);
    });
  }

  beast::tcp_stream stream_;
  beast::flat_buffer buffer_;
  std::optional<http::request_parser<http::empty_body>> header_parser_;
  http::request_header<> header_;  // of the request being served
  bool body_follows_ = false;      // the request has a body, not yet read
  bool keep_alive_ = false;        // the client would keep the connection
  std::optional<http::request_parser<http::string_body>> parser_;
  std::optional<http::request_parser<http::file_body>> file_parser_;
  std::shared_ptr<SpooledBody> spooled_;
  std::shared_ptr<void> admission_;        // held until the admitted request is answered
  std::array<char, 64 * 1024> scratch_{};  // what a drain reads and drops
  std::shared_ptr<Response> res_;
  std::optional<http::response_serializer<ReplyBody>> serializer_;
  const Router& router_;
  std::shared_ptr<Connections> connections_;
  std::shared_ptr<Connections::Place> place_;
  std::size_t requests_ = 0;
};

}  // namespace

struct Listener::State : std::enable_shared_from_this<Listener::State> {
  State(asio::io_context& io_context, const Router& r, std::shared_ptr<Connections> bound,
        std::vector<asio::io_context*> contexts, AcceptBackoff retry_backoff)
      : acceptor(io_context),
        retry(io_context),
        router(r),
        connections(bound ? std::move(bound) : bound_connections({})),
        session_contexts(std::move(contexts)),
        backoff(retry_backoff) {
    if (session_contexts.empty()) session_contexts.push_back(&io_context);
  }

  void accept() {
    // Connections are dealt out to the session contexts in turn. A strand keeps each
    // connection's handlers (its reads, writes and timer) one at a time whatever the number
    // of threads running its context.
    auto& context = *session_contexts[next++ % session_contexts.size()];
    acceptor.async_accept(
        asio::make_strand(context),
        [self = shared_from_this()](beast::error_code ec, tcp::socket socket) {
          if (ec == asio::error::operation_aborted) return;
          if (ec) {
            self->accept_failed(ec);
            return;
          }
          self->delay = {};
          set_close_on_exec(socket.native_handle());
          contained(
              "http", "accepting a connection",
              [&] {
                socket.set_option(tcp::no_delay(true), ec);
                auto session = std::make_shared<Session>(std::move(socket), self->router);
                // Over the bound, the new connection goes at once (closed with its session) unless
                // one that waits for a request makes room.
                auto place = self->connections->admit(
                    [weak = std::weak_ptr<Session>(session), executor = session->executor()] {
                      asio::post(executor, [weak] {
                        if (auto evicted = weak.lock()) evicted->evicted();
                      });
                    });
                if (place) session->start(self->connections, std::move(place));
              },
              [] {});
          self->accept();
        });
  }

  // An accept that fails (out of file descriptors, most often) would fail again at once while
  // the cause lasts: retrying straight away spins a core and starves the connections already
  // open. Wait, longer each time it fails again, and pick up where it left off.
  void accept_failed(const beast::error_code& ec) {
    delay =
        delay == std::chrono::milliseconds{} ? backoff.first : std::min(delay * 2, backoff.longest);
    log_line("http", "accept failed (" + ec.message() + "); retrying in " +
                         std::to_string(delay.count()) + " ms");
    retry.expires_after(delay);
    retry.async_wait([self = shared_from_this()](const beast::error_code& wait_ec) {
      if (wait_ec != asio::error::operation_aborted && self->acceptor.is_open()) self->accept();
    });
  }

  tcp::acceptor acceptor;
  asio::steady_timer retry;
  const Router& router;
  std::shared_ptr<Connections> connections;
  std::vector<asio::io_context*> session_contexts;
  AcceptBackoff backoff;
  std::chrono::milliseconds delay{};
  std::size_t next = 0;
};

Listener::Listener(asio::io_context& io, const Router& router, unsigned short port,
                   std::shared_ptr<Connections> connections,
                   std::vector<asio::io_context*> session_contexts, AcceptBackoff backoff)
    : state_(std::make_shared<State>(io, router, std::move(connections),
                                     std::move(session_contexts), backoff)) {
  const tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), port);
  auto& acceptor = state_->acceptor;
  acceptor.open(endpoint.protocol());
  set_close_on_exec(acceptor.native_handle());
  acceptor.set_option(asio::socket_base::reuse_address(true));
  acceptor.bind(endpoint);
  acceptor.listen(asio::socket_base::max_listen_connections);
}

Listener::~Listener() {
  beast::error_code ignored;
  state_->acceptor.close(ignored);
  state_->retry.cancel();
}

unsigned short Listener::port() const {
  return state_->acceptor.local_endpoint().port();
}

void Listener::start() {
  state_->accept();
}

}  // namespace keldrin::services
