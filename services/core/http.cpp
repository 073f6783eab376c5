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

#include "keldrin/base/text.hpp"
#include "services/core/boundary.hpp"
#include "services/core/db.hpp"
#include "services/core/ids.hpp"
#include "services/core/json_text.hpp"
#include "services/core/log.hpp"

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

void add_cors(Response& res) {
  res.set(http::field::access_control_allow_origin, "*");
  res.set(http::field::access_control_expose_headers, kExposeHeaders);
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

void Router::add(http::verb method, std::string pattern, Handler handler,
                 std::optional<Spool> spool) {
  routes_.push_back(Route{method, split_path(pattern), std::move(handler), std::move(spool)});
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

const Spool* Router::spool_for(http::verb method, std::string_view raw_path) const {
  bool path_known = false;
  std::map<std::string, std::string> captures;
  const Route* route = find(method, raw_path, path_known, captures);
  return route && route->spool ? &*route->spool : nullptr;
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
  add_cors(res);
  res.version(raw.version());
  res.keep_alive(raw.keep_alive());
  if (raw.method() == http::verb::head) {
    res.prepare_payload();
    res.body().clear();
  } else {
    res.prepare_payload();
  }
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

Result<nlohmann::json> json_body(const Request& request) {
  if (request.body().empty()) return nlohmann::json::object();
  auto json = parse_json(request.body());
  if (!json) return make_error("the request body is not usable: " + json.error());
  if (!json.value().is_object()) return make_error("the request body must be a JSON object");
  return json;
}

// ---- listener -------------------------------------------------------------------------------

namespace {

constexpr std::uint32_t kHeaderLimit = 256 * 1024;
// How much of an unread body a refusal waits for before the connection closes.
constexpr std::size_t kDrainBytes = 16 * 1024 * 1024;
constexpr std::chrono::seconds kDrainTime{10};

// One connection: reads a request's header first, then its body into memory or, for a
// spooling route, into a file; answers; and reads the next request.
class Session : public std::enable_shared_from_this<Session> {
 public:
  Session(tcp::socket socket, const Router& router, std::size_t body_limit)
      : stream_(std::move(socket)), router_(router), body_limit_(body_limit) {}

  void start() { read(); }

 private:
  void read() {
    header_parser_.emplace();
    // Filters such as in.(...) over hundreds of ids make long request lines.
    header_parser_->header_limit(kHeaderLimit);
    // The route decides the body's limit once the header is known. (Not boost::none: this
    // Beast compares a content length with it as an optional, and any length exceeds none.)
    header_parser_->body_limit(std::numeric_limits<std::uint64_t>::max());
    stream_.expires_after(std::chrono::seconds(120));
    http::async_read_header(stream_, buffer_, *header_parser_,
                            beast::bind_front_handler(&Session::on_header, shared_from_this()));
  }

  void on_header(beast::error_code ec, std::size_t) {
    if (ec == http::error::end_of_stream) {
      stream_.socket().shutdown(tcp::socket::shutdown_send, ec);
      return;
    }
    if (ec) return;
    const auto& header = header_parser_->get();
    const std::string_view target(header.target().data(), header.target().size());
    const Spool* spool = router_.spool_for(header.method(), target.substr(0, target.find('?')));
    const std::uint64_t limit = spool ? spool->max_bytes : body_limit_;
    if (const auto length = header_parser_->content_length(); length && *length > limit) {
      too_large();
      return;
    }
    if (spool && spool->admit && !admit(*spool, header)) return;
    if (spool) {
      spooled_ = std::make_shared<SpooledBody>(spool->dir / ("incoming-" + random_hex(16)));
      file_parser_.emplace(std::move(*header_parser_));
      file_parser_->body_limit(limit);
      file_parser_->get().body().open(spooled_->file().c_str(), beast::file_mode::write_new, ec);
      if (ec) {
        respond(json_reply(http::status::internal_server_error,
                           {{"message", "the upload cannot be received"}}),
                false);
        return;
      }
      http::async_read(stream_, buffer_, *file_parser_,
                       beast::bind_front_handler(&Session::on_file, shared_from_this()));
      return;
    }
    parser_.emplace(std::move(*header_parser_));
    parser_->body_limit(limit);
    http::async_read(stream_, buffer_, *parser_,
                     beast::bind_front_handler(&Session::on_read, shared_from_this()));
  }

  // Asks the route whether the request may send its body; answers a refusal at once.
  bool admit(const Spool& spool, const http::request_header<>& header) {
    std::optional<Response> refusal = contained(
        "http", "admitting " + std::string(header.target()),
        [&]() -> std::optional<Response> {
          auto admitted = spool.admit(header);
          if (!admitted) return admitted.error();
          admission_ = std::move(admitted).value();
          return std::nullopt;
        },
        [] { return std::optional<Response>(internal_error_reply()); });
    if (!refusal) return true;
    add_cors(*refusal);
    refusal->version(header.version());
    refusal->prepare_payload();
    respond(std::move(*refusal), false, true);
    return false;
  }

  void too_large() {
    respond(json_reply(http::status::payload_too_large, {{"message", "payload too large"}}), false);
  }

  void on_file(beast::error_code ec, std::size_t) {
    // The file goes as soon as the request is answered (or refused), before the reply leaves;
    // so does what its admission holds.
    auto spooled = std::move(spooled_);
    auto admission = std::move(admission_);
    if (ec) file_parser_.reset();
    if (ec == http::error::body_limit) {
      spooled.reset();
      too_large();
      return;
    }
    if (ec) return;
    auto message = file_parser_->release();
    message.body().close();
    if (!spooled->map()) {
      spooled.reset();
      respond(json_reply(http::status::internal_server_error,
                         {{"message", "the upload cannot be read back"}}),
              false);
      return;
    }
    const HttpRequest request(std::move(message.base()));
    auto response = router_.handle(request, std::move(spooled));
    admission.reset();
    respond(std::move(response), request.keep_alive());
  }

  void on_read(beast::error_code ec, std::size_t) {
    if (ec == http::error::body_limit) {
      too_large();
      return;
    }
    if (ec) return;
    auto request = parser_->release();
    if (beast::websocket::is_upgrade(request)) {
      const std::string_view target(request.target().data(), request.target().size());
      const auto path = target.substr(0, target.find('?'));
      if (auto up = router_.find_upgrade(path)) {
        stream_.expires_never();
        // The socket is the upgrade handler's from here; if the handler throws, the socket
        // goes with it, closed.
        contained(
            "http", "upgrade " + std::string(path),
            [&] { up->first(stream_.release_socket(), std::move(request), std::move(up->second)); },
            [] {});
        return;
      }
    }
    respond(router_.handle(request), request.keep_alive());
  }

  // `drain`: the request's body was never read, and the client may still be sending it.
  void respond(Response res, bool keep_alive, bool drain = false) {
    res_ = std::make_shared<Response>(std::move(res));
    res_->keep_alive(keep_alive);
    http::async_write(
        stream_, *res_,
        [self = shared_from_this(), keep_alive, drain](beast::error_code ec, std::size_t) {
          self->res_.reset();
          if (ec) return;
          if (!keep_alive) {
            self->stream_.socket().shutdown(tcp::socket::shutdown_send, ec);
            if (drain) {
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
  std::optional<http::request_parser<http::string_body>> parser_;
  std::optional<http::request_parser<http::file_body>> file_parser_;
  std::shared_ptr<SpooledBody> spooled_;
  std::shared_ptr<void> admission_;        // held while an admitted body arrives
  std::array<char, 64 * 1024> scratch_{};  // what a drain reads and drops
  std::shared_ptr<Response> res_;
  const Router& router_;
  std::size_t body_limit_;
};

}  // namespace

struct Listener::State : std::enable_shared_from_this<Listener::State> {
  State(asio::io_context& io_context, const Router& r, std::size_t limit,
        std::vector<asio::io_context*> contexts, AcceptBackoff retry_backoff)
      : acceptor(io_context),
        retry(io_context),
        router(r),
        body_limit(limit),
        session_contexts(std::move(contexts)),
        backoff(retry_backoff) {
    if (session_contexts.empty()) session_contexts.push_back(&io_context);
  }

  void accept() {
    // Connections are dealt out to the session contexts in turn. A strand keeps each
    // connection's handlers (its reads, writes and timer) one at a time whatever the number
    // of threads running its context.
    auto& context = *session_contexts[next++ % session_contexts.size()];
    acceptor.async_accept(asio::make_strand(context), [self = shared_from_this()](
                                                          beast::error_code ec,
                                                          tcp::socket socket) {
      if (ec == asio::error::operation_aborted) return;
      if (ec) {
        self->accept_failed(ec);
        return;
      }
      self->delay = {};
      contained(
          "http", "accepting a connection",
          [&] {
            socket.set_option(tcp::no_delay(true), ec);
            std::make_shared<Session>(std::move(socket), self->router, self->body_limit)->start();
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
  std::size_t body_limit;
  std::vector<asio::io_context*> session_contexts;
  AcceptBackoff backoff;
  std::chrono::milliseconds delay{};
  std::size_t next = 0;
};

Listener::Listener(asio::io_context& io, const Router& router, unsigned short port,
                   std::size_t body_limit, std::vector<asio::io_context*> session_contexts,
                   AcceptBackoff backoff)
    : state_(
          std::make_shared<State>(io, router, body_limit, std::move(session_contexts), backoff)) {
  const tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), port);
  auto& acceptor = state_->acceptor;
  acceptor.open(endpoint.protocol());
  acceptor.set_option(asio::socket_base::reuse_address(true));
  acceptor.bind(endpoint);
  acceptor.listen(asio::socket_base::max_listen_connections);
}

Listener::~Listener() {
  beast::error_code ec;
  state_->acceptor.close(ec);
  state_->retry.cancel();
}

unsigned short Listener::port() const {
  return state_->acceptor.local_endpoint().port();
}

void Listener::start() {
  state_->accept();
}

}  // namespace keldrin::services
