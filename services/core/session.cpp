#include "services/core/session.hpp"

#include <array>
#include <boost/asio/post.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket/rfc6455.hpp>
#include <chrono>
#include <limits>
#include <optional>

#include "services/core/boundary.hpp"
#include "services/core/files.hpp"
#include "services/core/ids.hpp"
#include "services/core/refusal.hpp"
#include "services/core/workers.hpp"

namespace keldrin::services {
namespace beast = boost::beast;
namespace asio = boost::asio;
using tcp = asio::ip::tcp;

namespace {

// Filters such as in.(...) over a hundred ids make long request lines; a header past this is no
// request of the page's (nor of the hosted gateway, which takes no more).
constexpr std::uint32_t kHeaderLimit = 32 * 1024;
// How long a refusal goes on reading an unread body before the connection closes.
constexpr std::chrono::seconds kDrainTime{10};
// A preflight carries no body and is answered by the router for every path.
const RouteRules kPreflight{.body_limit = 0, .json = false, .quick = true};

}  // namespace

namespace {

// One connection: reads a request's header first, and decides from it alone whether the request
// may be served and how much body it may send; then reads the body into memory or, for a
// spooling route, into a file; answers; and waits for the next request.
class Session : public std::enable_shared_from_this<Session> {
 public:
  Session(tcp::socket socket, const Router& router, Workers& workers)
      : stream_(std::move(socket)), router_(router), workers_(workers) {}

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
    quick_ = rules->quick;
    body_start_ = std::chrono::steady_clock::now();
    body_bytes_ = 0;
    if (rules->spool_dir) {
      spooled_ = std::make_shared<SpooledBody>(*rules->spool_dir / ("incoming-" + random_hex(16)));
      file_parser_.emplace(std::move(*header_parser_));
      file_parser_->body_limit(rules->body_limit);
      // Opened here rather than by the body, so that no program the services start inherits it.
      if (const int fd = open_new_close_on_exec(spooled_->file()); fd >= 0) {
        beast::file file;
        file.native_handle(fd);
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

  // Reads the rest of a body, allowing it to stand still no longer than the idle time at once,
  // nor to fall behind the floor rate by more than its grace (see ConnectionLimits).
  template <typename Parser, typename Done>
  void read_body(Parser& parser, Done done) {
    if (parser.is_done()) {
      connections_->body_read(*place_);
      done(beast::error_code{});
      return;
    }
    const auto& limits = connections_->limits();
    auto deadline = std::chrono::steady_clock::now() + limits.idle_time;
    if (limits.body_rate > 0) {
      // When the bytes so far are due at the floor rate.
      const auto due =
          body_start_ + std::chrono::milliseconds(body_bytes_ * 1000 / limits.body_rate);
      deadline = std::min(deadline, due + limits.body_grace);
      connections_->reading_body(*place_, due + limits.body_stall);
    }
    stream_.expires_at(deadline);
    http::async_read_some(stream_, buffer_, parser,
                          [self = shared_from_this(), &parser, done = std::move(done)](
                              beast::error_code ec, std::size_t read) mutable {
                            if (ec) {
                              self->connections_->body_read(*self->place_);
                              done(ec);
                              return;
                            }
                            self->body_bytes_ += read;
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
    answer(HttpRequest(std::move(message.base())), std::move(spooled), std::move(admission));
  }

  void on_read(beast::error_code ec) {
    auto admission = std::move(admission_);
    if (ec == http::error::body_limit) {
      refuse(too_large());
      return;
    }
    if (ec) return;
    answer(parser_->release(), nullptr, std::move(admission));
  }

  // Answers a request whose body has arrived: a quick route at once; any other on a worker, so
  // that this connection's thread goes on serving the others it holds, the reply coming back to
  // this connection's strand. What the admission holds is let go once the request is answered.
  void answer(HttpRequest request, std::shared_ptr<const SpooledBody> spooled,
              std::shared_ptr<void> admission) {
    const bool keep_alive = request.keep_alive();
    if (quick_) {
      auto response = router_.handle(request, std::move(spooled));
      admission.reset();
      respond(std::move(response), keep_alive);
      return;
    }
    auto job = [self = shared_from_this(), executor = executor(), request = std::move(request),
                spooled = std::move(spooled), admission = std::move(admission),
                keep_alive]() mutable {
      auto response = self->router_.handle(request, std::move(spooled));
      admission.reset();
      // The session goes back with the reply: it is never let go on a worker.
      asio::post(executor,
                 [self = std::move(self), response = std::move(response), keep_alive]() mutable {
                   self->respond(std::move(response), keep_alive);
                 });
    };
    if (!workers_.run(std::move(job))) {
      auto busy =
          json_reply(http::status::service_unavailable,
                     {{"message", "the services are busy with other requests; try again shortly"},
                      {"code", "busy"}});
      busy.set(http::field::retry_after, "1");
      router_.finish(busy, header_);
      respond(std::move(busy), keep_alive);
    }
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
              self->drain();
            }
            return;
          }
          self->read();
        });
  }

  // Closing on bytes not yet read would reset the connection, and the client, still
  // writing, would lose the answer already sent; so what arrives is read and dropped until the
  // client ends or the time bound passes. A bound of bytes instead reset clients sending a body
  // just past it, while the answer waited unread behind their write.
  void drain() {
    stream_.async_read_some(asio::buffer(scratch_),
                            [self = shared_from_this()](beast::error_code ec, std::size_t) {
                              if (!ec) self->drain();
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
  Workers& workers_;
  std::size_t requests_ = 0;
  bool quick_ = false;  // the request being served is answered on this thread
  std::chrono::steady_clock::time_point body_start_;  // when its body began to be read
  std::uint64_t body_bytes_ = 0;                      // how much of it has arrived
};

}  // namespace

void serve_connection(tcp::socket socket, const Router& router,
                      const std::shared_ptr<Connections>& connections, Workers& workers) {
  beast::error_code ec;
  socket.set_option(tcp::no_delay(true), ec);
  auto session = std::make_shared<Session>(std::move(socket), router, workers);
  // Over the bound, the new connection goes at once (closed with its session) unless one that
  // waits for a request makes room.
  auto place =
      connections->admit([weak = std::weak_ptr<Session>(session), executor = session->executor()] {
        asio::post(executor, [weak] {
          if (auto evicted = weak.lock()) evicted->evicted();
        });
      });
  if (place) session->start(connections, std::move(place));
}

}  // namespace keldrin::services
