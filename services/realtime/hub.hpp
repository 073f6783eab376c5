#pragma once

// The realtime feed's WebSocket endpoint: one session per socket, each holding its Phoenix
// channels, and a hub that fans every story document change out to the sessions.

#include <atomic>
#include <boost/asio/ip/tcp.hpp>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "services/core/http.hpp"
#include "services/realtime/phoenix_channel.hpp"

namespace keldrin::services::realtime {

inline constexpr std::string_view kSocketPath = "/realtime/v1/websocket";
// Sockets open at once: the page opens one per window, each with a channel per story shown.
inline constexpr std::size_t kMaxSessions = 128;
// The largest message a client may send: a join with its token is a few kilobytes.
inline constexpr std::size_t kMaxMessageBytes = 64 * 1024;

// How long a socket may hold a place without using it. The client library sends a heartbeat
// every 25 s (the hosted service expects one every 30 s) and joins its channels as soon as the
// socket opens, so a socket silent for `silence`, or with no channel for `unjoined` since it
// opened or left its last one, is nobody's: it is closed. `anonymous` is how many of the
// places sockets not signed in may hold (anonymous joins, and sockets that joined nothing
// yet); the rest are kept for signed-in callers.
struct Bounds {
  std::size_t sockets = kMaxSessions;
  std::size_t anonymous = kMaxSessions / 2;
  std::chrono::milliseconds silence = std::chrono::seconds(60);
  std::chrono::milliseconds unjoined = std::chrono::seconds(15);
};

class Session;

class Hub : public std::enable_shared_from_this<Hub> {
 public:
  explicit Hub(Authority authority, Bounds bounds = {})
      : authority_(std::move(authority)), bounds_(bounds) {}

  // Takes over the socket of an upgrade request to kSocketPath. A request whose apikey is
  // not a valid token is answered 401 and closed. When every place is taken, or the sockets
  // not signed in hold their whole share, the oldest socket not signed in is closed to make
  // room; when every socket is signed in, the request is answered 503. `place` is held while
  // the socket holds its place.
  void accept(boost::asio::ip::tcp::socket socket, HttpRequest upgrade,
              std::shared_ptr<void> place = nullptr);

  // Sends a change to every subscriber allowed to read its moment. Returns at once; the
  // access checks and the sending happen on the sessions' own strands.
  void publish(DocumentChange change);

  std::size_t session_count();
  const Authority& authority() const { return authority_; }
  const Bounds& bounds() const { return bounds_; }

 private:
  friend class Session;
  // What the hub keeps of an open socket: its place, and until when it is signed in (seconds
  // since the epoch, 0 for never), which the socket updates as it joins and leaves.
  struct Entry {
    std::weak_ptr<Session> session;
    const Session* key = nullptr;
    std::shared_ptr<void> place;
    std::shared_ptr<std::atomic<std::int64_t>> signed_in_until;
  };
  // Gives up the socket's place; it is no longer counted.
  void forget(const Session* session);

  Authority authority_;
  Bounds bounds_;
  std::mutex mutex_;
  std::vector<Entry> sessions_;  // oldest first
};

}  // namespace keldrin::services::realtime
