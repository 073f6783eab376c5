#pragma once

// The realtime feed's WebSocket endpoint: one session per socket, each holding its Phoenix
// channels, and a hub that fans every story document change out to the sessions.

#include <boost/asio/ip/tcp.hpp>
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

class Session;

class Hub : public std::enable_shared_from_this<Hub> {
 public:
  explicit Hub(Authority authority, std::size_t max_sessions = kMaxSessions)
      : authority_(std::move(authority)), max_sessions_(max_sessions) {}

  // Takes over the socket of an upgrade request to kSocketPath. A request whose apikey is
  // not a valid token is answered 401 and closed; one past the open sockets' cap, 503.
  // `place` is held while the socket is open.
  void accept(boost::asio::ip::tcp::socket socket, HttpRequest upgrade,
              std::shared_ptr<void> place = nullptr);

  // Sends a change to every subscriber allowed to read its moment. Returns at once; the
  // access checks and the sending happen on the sessions' own strands.
  void publish(DocumentChange change);

  std::size_t session_count();
  const Authority& authority() const { return authority_; }

 private:
  friend class Session;
  void forget(const Session* session);

  Authority authority_;
  std::size_t max_sessions_;
  std::mutex mutex_;
  std::vector<std::weak_ptr<Session>> sessions_;
};

}  // namespace keldrin::services::realtime
