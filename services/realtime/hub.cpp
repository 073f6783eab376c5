#include "services/realtime/hub.hpp"

#include <boost/asio/dispatch.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <deque>

#include "services/core/boundary.hpp"
#include "services/core/http.hpp"

namespace keldrin::services::realtime {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;

// A socket that lets this many frames, or this many bytes, pile up unsent is too slow to
// follow the feed (or not reading at all): it is closed rather than buffered for.
constexpr std::size_t kMaxQueuedFrames = 1024;
// The bytes hold a few of the largest changes, a long story's document (some 12 MB of author
// ranges, old and new row).
constexpr std::size_t kMaxQueuedBytes = 64 * 1024 * 1024;

}  // namespace

class Session : public std::enable_shared_from_this<Session> {
 public:
  Session(std::shared_ptr<Hub> hub, asio::ip::tcp::socket socket, bool object_frames,
          std::string socket_key, std::shared_ptr<void> place)
      : hub_(std::move(hub)),
        place_(std::move(place)),
        ws_(asio::make_strand(socket.get_executor())),
        connection_(hub_->authority(), object_frames, std::move(socket_key)) {
    // The socket moves onto a strand of its own, so that every handler of this session, and
    // every delivery posted to it, runs one at a time whatever the number of I/O threads.
    boost::system::error_code ec;
    const auto protocol = socket.local_endpoint(ec).protocol();
    beast::get_lowest_layer(ws_).socket().assign(protocol, socket.release(ec), ec);
  }

  ~Session() { hub_->forget(this); }

  void start(HttpRequest upgrade) {
    asio::dispatch(ws_.get_executor(), [self = shared_from_this(),
                                        upgrade = std::move(upgrade)]() mutable {
      self->ws_.set_option(websocket::stream_base::timeout::suggested(beast::role_type::server));
      self->ws_.read_message_max(kMaxMessageBytes);
      auto request = std::make_shared<HttpRequest>(std::move(upgrade));
      self->ws_.async_accept(*request, [self, request](beast::error_code ec) {
        if (!ec) self->read();
      });
    });
  }

  void deliver(std::shared_ptr<const DocumentChange> change) {
    asio::post(ws_.get_executor(), [self = shared_from_this(), change = std::move(change)] {
      if (self->closed_) return;
      // A change this socket cannot be sent (an access check that failed unexpectedly) is
      // skipped for this socket alone.
      contained(
          "realtime", "delivering a change",
          [&] {
            for (auto& frame : self->connection_.deliver(*change)) self->send(std::move(frame));
          },
          [] {});
    });
  }

 private:
  void read() {
    ws_.async_read(buffer_, [self = shared_from_this()](beast::error_code ec, std::size_t) {
      self->on_read(ec);
    });
  }

  void on_read(beast::error_code ec) {
    if (ec) {
      // A closed socket, or a frame the WebSocket layer refuses (bad opcode, a message over
      // the size limit): that layer has already sent its close code.
      closed_ = true;
      return;
    }
    const std::string text = beast::buffers_to_string(buffer_.data());
    buffer_.consume(buffer_.size());
    if (ws_.got_text()) {
      // A frame whose handling fails unexpectedly is answered with an error, like a frame
      // that could not be read; the socket and its channels carry on.
      auto replies = contained(
          "realtime", "realtime frame", [&] { return connection_.receive(text); },
          [this] { return std::vector<std::string>{connection_.internal_error()}; });
      for (auto& frame : replies) send(std::move(frame));
    } else {
      send(connection_.refuse_binary());
    }
    read();
  }

  void send(std::string frame) {
    if (closed_) return;
    if (queue_.size() >= kMaxQueuedFrames || queued_bytes_ + frame.size() > kMaxQueuedBytes) {
      // The frame being written stays queued until its write ends, as it must: the write
      // reads from it. Closing the socket ends that write, whose handler empties the queue.
      closed_ = true;
      beast::get_lowest_layer(ws_).close();
      return;
    }
    queued_bytes_ += frame.size();
    queue_.push_back(std::move(frame));
    if (queue_.size() == 1) write();
  }

  void write() {
    ws_.text(true);
    ws_.async_write(asio::buffer(queue_.front()),
                    [self = shared_from_this()](beast::error_code ec, std::size_t) {
                      if (ec) {
                        self->closed_ = true;
                        self->queue_.clear();
                        self->queued_bytes_ = 0;
                        return;
                      }
                      self->queued_bytes_ -= self->queue_.front().size();
                      self->queue_.pop_front();
                      if (!self->queue_.empty()) self->write();
                    });
  }

  std::shared_ptr<Hub> hub_;
  std::shared_ptr<void> place_;  // the connection's place among the listener's, while open
  websocket::stream<beast::tcp_stream> ws_;
  beast::flat_buffer buffer_;
  std::deque<std::string> queue_;
  std::size_t queued_bytes_ = 0;
  PhoenixConnection connection_;
  bool closed_ = false;
};

namespace {

// Answers an upgrade that is refused, then closes the socket.
void refuse(asio::ip::tcp::socket socket, const HttpRequest& upgrade, Response refusal) {
  auto stream = std::make_shared<beast::tcp_stream>(std::move(socket));
  auto response = std::make_shared<Response>(std::move(refusal));
  response->version(upgrade.version());
  response->keep_alive(false);
  response->prepare_payload();
  http::async_write(*stream, *response, [stream, response](beast::error_code, std::size_t) {
    beast::error_code ignored;
    stream->socket().shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
  });
}

}  // namespace

void Hub::accept(asio::ip::tcp::socket socket, HttpRequest upgrade, std::shared_ptr<void> place) {
  const auto request = Request::parse(upgrade);
  const std::string key = request.query_value("apikey").value_or("");
  if (!authority_.verify(key)) {
    refuse(std::move(socket), upgrade,
           json_reply(http::status::unauthorized,
                      {{"message", "the apikey of the socket address is missing or not valid"}}));
    return;
  }
  // Without vsn the hosted service speaks the older object frames.
  const bool object_frames = request.query_value("vsn") != "2.0.0";
  std::shared_ptr<Session> session;
  {
    // Each socket keeps its channels and buffers while it is open: their number is bounded.
    std::lock_guard lock(mutex_);
    std::erase_if(sessions_, [](const std::weak_ptr<Session>& weak) { return weak.expired(); });
    if (sessions_.size() < max_sessions_) {
      session = std::make_shared<Session>(shared_from_this(), std::move(socket), object_frames, key,
                                          std::move(place));
      sessions_.push_back(session);
    }
  }
  if (!session) {
    auto refusal =
        json_reply(http::status::service_unavailable,
                   {{"message", "too many realtime sockets are open; try again shortly"}});
    refusal.set(http::field::retry_after, "5");
    refuse(std::move(socket), upgrade, std::move(refusal));
    return;
  }
  session->start(std::move(upgrade));
}

void Hub::publish(DocumentChange change) {
  auto shared = std::make_shared<const DocumentChange>(std::move(change));
  std::vector<std::shared_ptr<Session>> live;
  {
    std::lock_guard lock(mutex_);
    for (const auto& weak : sessions_) {
      if (auto session = weak.lock()) live.push_back(std::move(session));
    }
  }
  for (const auto& session : live) session->deliver(shared);
}

std::size_t Hub::session_count() {
  std::lock_guard lock(mutex_);
  return static_cast<std::size_t>(std::count_if(sessions_.begin(), sessions_.end(),
                                                [](const auto& w) { return !w.expired(); }));
}

void Hub::forget(const Session* session) {
  std::lock_guard lock(mutex_);
  std::erase_if(sessions_, [session](const std::weak_ptr<Session>& weak) {
    auto locked = weak.lock();
    return !locked || locked.get() == session;
  });
}

}  // namespace keldrin::services::realtime
