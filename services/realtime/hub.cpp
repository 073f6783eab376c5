#include "services/realtime/hub.hpp"

#include <boost/asio/dispatch.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <deque>
#include <functional>
#include <optional>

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
          std::string socket_key, std::shared_ptr<std::atomic<std::int64_t>> signed_in_until)
      : hub_(std::move(hub)),
        signed_in_until_(std::move(signed_in_until)),
        ws_(asio::make_strand(socket.get_executor())),
        timer_(ws_.get_executor()),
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
        if (ec || self->closed_) return;
        self->open_ = true;
        self->last_heard_ = Clock::now();
        self->empty_since_ = self->last_heard_;
        self->watch();
        self->read();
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

  // Closes the socket to make room for a newcomer; its place is already given up.
  void displace() {
    asio::post(ws_.get_executor(), [self = shared_from_this()] {
      self->close("closed to make room for a newer socket: sockets not signed in give way");
    });
  }

 private:
  using Clock = std::chrono::steady_clock;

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
      timer_.cancel();
      return;
    }
    last_heard_ = Clock::now();
    const std::string text = beast::buffers_to_string(buffer_.data());
    buffer_.consume(buffer_.size());
    if (ws_.got_text()) {
      // A frame whose handling fails unexpectedly is answered with an error, like a frame
      // that could not be read; the socket and its channels carry on.
      auto replies = contained(
          "realtime", "realtime frame", [&] { return connection_.receive(text); },
          [this] { return std::vector<std::string>{connection_.internal_error()}; });
      // Counted as signed in before the join's answer goes out: a caller that hears it may open
      // its next socket at once, and must find this one holding a signed-in place.
      signed_in_until_->store(connection_.signed_in_until(), std::memory_order_relaxed);
      for (auto& frame : replies) send(std::move(frame));
      after_frame();
    } else {
      send(connection_.refuse_binary());
    }
    if (!closed_) read();
  }

  // Keeps the hub's view of the socket, and the unjoined bound, in step with its channels.
  void after_frame() {
    signed_in_until_->store(connection_.signed_in_until(), std::memory_order_relaxed);
    const bool empty = connection_.channel_count() == 0;
    if (empty && !empty_since_) {
      empty_since_ = Clock::now();
      watch();  // the unjoined bound may now end before the one being waited for
    } else if (!empty) {
      empty_since_.reset();
    }
  }

  // Waits for the nearer of the two bounds; a message or a join since it was set moves it on,
  // which the check finds when the wait ends.
  void watch() {
    auto deadline = last_heard_ + hub_->bounds().silence;
    if (empty_since_) deadline = std::min(deadline, *empty_since_ + hub_->bounds().unjoined);
    timer_.expires_at(deadline);
    timer_.async_wait([self = shared_from_this()](beast::error_code ec) {
      if (ec == asio::error::operation_aborted || self->closed_) return;
      self->check();
    });
  }

  void check() {
    const auto now = Clock::now();
    if (now >= last_heard_ + hub_->bounds().silence) {
      close("no message within " + describe(hub_->bounds().silence) +
            "; send a heartbeat at least that often");
    } else if (empty_since_ && now >= *empty_since_ + hub_->bounds().unjoined) {
      close("no channel joined within " + describe(hub_->bounds().unjoined));
    } else {
      watch();
    }
  }

  static std::string describe(std::chrono::milliseconds bound) {
    return bound.count() % 1000 == 0 ? std::to_string(bound.count() / 1000) + " s"
                                     : std::to_string(bound.count()) + " ms";
  }

  // Closes with a close frame that says why; the place goes back at once. A peer that does
  // not answer the close frame is let go by the WebSocket layer's timeout, and a socket still
  // writing is closed outright, as one that does not read.
  void close(std::string reason) {
    if (closed_) return;
    closed_ = true;
    timer_.cancel();
    hub_->forget(this);
    if (!open_ || !queue_.empty()) {
      beast::get_lowest_layer(ws_).close();
      return;
    }
    reason.resize(std::min<std::size_t>(reason.size(), 120));  // a close frame's reason bound
    ws_.async_close(websocket::close_reason(websocket::close_code::policy_error, reason),
                    [self = shared_from_this()](beast::error_code) {
                      beast::error_code ignored;
                      beast::get_lowest_layer(self->ws_).socket().close(ignored);
                    });
  }

  void send(std::string frame) {
    if (closed_) return;
    if (queue_.size() >= kMaxQueuedFrames || queued_bytes_ + frame.size() > kMaxQueuedBytes) {
      // The frame being written stays queued until its write ends, as it must: the write
      // reads from it. Closing the socket ends that write, whose handler empties the queue.
      closed_ = true;
      timer_.cancel();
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
                        self->timer_.cancel();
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
  std::shared_ptr<std::atomic<std::int64_t>> signed_in_until_;
  websocket::stream<beast::tcp_stream> ws_;
  asio::steady_timer timer_;
  beast::flat_buffer buffer_;
  std::deque<std::string> queue_;
  std::size_t queued_bytes_ = 0;
  PhoenixConnection connection_;
  Clock::time_point last_heard_;
  std::optional<Clock::time_point> empty_since_;  // no channel joined since then
  bool open_ = false;                             // the handshake is done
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
  const auto identity = authority_.verify(key);
  if (!identity) {
    refuse(std::move(socket), upgrade,
           json_reply(http::status::unauthorized,
                      {{"message", "the apikey of the socket address is missing or not valid"}}));
    return;
  }
  // Without vsn the hosted service speaks the older object frames.
  const bool object_frames = request.query_value("vsn") != "2.0.0";
  // A socket whose address carries a user's token is signed in from the start; one with the
  // public key, until a channel joins with a user's token.
  auto signed_in_until =
      std::make_shared<std::atomic<std::int64_t>>(identity->user_id ? identity->expires_at : 0);
  std::shared_ptr<Session> session;
  std::shared_ptr<Session> displaced;
  std::shared_ptr<void> released;  // given back once the hub's lock is let go
  {
    // Each socket keeps its channels and buffers while it is open: their number is bounded.
    std::lock_guard lock(mutex_);
    std::erase_if(sessions_, [](const Entry& entry) { return entry.session.expired(); });
    const auto now = authority_.now();
    const auto signed_in = [now](const Entry& entry) {
      return entry.signed_in_until->load(std::memory_order_relaxed) > now;
    };
    const auto anonymous = static_cast<std::size_t>(
        std::count_if(sessions_.begin(), sessions_.end(), std::not_fn(signed_in)));
    bool room = sessions_.size() < bounds_.sockets && anonymous < bounds_.anonymous;
    if (!room) {
      // Making room takes the place of a socket that is not signed in, the oldest first:
      // the ones that hold places without using them are the oldest of those.
      const auto oldest = std::find_if_not(sessions_.begin(), sessions_.end(), signed_in);
      if (oldest != sessions_.end()) {
        displaced = oldest->session.lock();
        released = std::move(oldest->place);
        sessions_.erase(oldest);
        room = true;
      }
    }
    if (room) {
      session = std::make_shared<Session>(shared_from_this(), std::move(socket), object_frames, key,
                                          signed_in_until);
      sessions_.push_back({session, session.get(), std::move(place), std::move(signed_in_until)});
    }
  }
  if (displaced) displaced->displace();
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
    for (const auto& entry : sessions_) {
      if (auto session = entry.session.lock()) live.push_back(std::move(session));
    }
  }
  for (const auto& session : live) session->deliver(shared);
}

std::size_t Hub::session_count() {
  std::lock_guard lock(mutex_);
  return static_cast<std::size_t>(std::count_if(
      sessions_.begin(), sessions_.end(), [](const Entry& e) { return !e.session.expired(); }));
}

void Hub::forget(const Session* session) {
  std::shared_ptr<void> released;
  std::lock_guard lock(mutex_);
  const auto found = std::find_if(sessions_.begin(), sessions_.end(),
                                  [session](const Entry& entry) { return entry.key == session; });
  if (found == sessions_.end()) return;
  released = std::move(found->place);
  sessions_.erase(found);
}

}  // namespace keldrin::services::realtime
