/*
 * Runs both ends of a realtime connection inside one test program. The server's threads accept TCP
 * connections, read one HTTP request from each and pass socket and request to the hub, which owns
 * the connection from then on. FeedClient connects to the server's port, completes the WebSocket
 * handshake in its constructor, and then exchanges text frames such as the one join_frame builds.
 * Its calls block the calling thread, and closed_within is meant as the last one, since the
 * connection has ended when it returns.
 */
#pragma once

// A loopback listener that hands every upgrade request to a realtime hub, for tests and
// benchmarks of the feed over real sockets.

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <chrono>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "services/core/jwt.hpp"
#include "services/realtime/hub.hpp"

namespace keldrin::services::testing {

class RealtimeServer {
 public:
  explicit RealtimeServer(realtime::Authority authority, unsigned threads = 2,
                          realtime::Bounds bounds = {})
      : hub_(std::make_shared<realtime::Hub>(std::move(authority), bounds)),
        acceptor_(io_, {boost::asio::ip::make_address("127.0.0.1"), 0}),
        guard_(io_.get_executor()) {
    accept();
    // The accept is already pending when the threads start, and guard_ keeps run() from returning
    // while there is no other work.
    for (unsigned i = 0; i < threads; ++i) threads_.emplace_back([this] { io_.run(); });
  }
  ~RealtimeServer() {
    boost::asio::post(io_, [this] { acceptor_.close(); });
    guard_.reset();
    io_.stop();
  }

  // The acceptor binds port 0, so the system picks a free port and servers can run side by side;
  // the real number is read back here.
  unsigned short port() const { return acceptor_.local_endpoint().port(); }
  realtime::Hub& hub() { return *hub_; }

 private:
  void accept() {
    acceptor_.async_accept([this](boost::system::error_code ec, boost::asio::ip::tcp::socket s) {
      if (ec) return;
      // The read outlives this handler, so socket, buffer and request are shared with its
      // completion handler, which keeps them alive until the hub takes over.
      auto socket = std::make_shared<boost::asio::ip::tcp::socket>(std::move(s));
      auto buffer = std::make_shared<boost::beast::flat_buffer>();
      auto request = std::make_shared<HttpRequest>();
      boost::beast::http::async_read(
          *socket, *buffer, *request,
          [this, socket, buffer, request](boost::system::error_code read_ec, std::size_t) {
            if (!read_ec) hub_->accept(std::move(*socket), std::move(*request));
          });
      // Accepts the next connection without waiting for this one's request, so a silent client
      // holds up nobody. An accept error returns earlier and ends the loop.
      accept();
    });
  }

  boost::asio::io_context io_;
  std::shared_ptr<realtime::Hub> hub_;
  boost::asio::ip::tcp::acceptor acceptor_;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> guard_;
  // Declared last so that it is destroyed first: each jthread joins while the context, hub and
  // acceptor its handlers use still exist.
  std::vector<std::jthread> threads_;
};

// The join frame the client library sends for the story feed of moment "m1".
inline std::string join_frame(const std::string& token) {
  using nlohmann::json;
  // Position gives each element its meaning in Phoenix's version 2 format: join reference, message
  // reference, topic, event, payload.
  return json::array({"1",
                      "1",
                      "realtime:moment-text:m1",
                      "phx_join",
                      {{"config",
                        {{"postgres_changes", json::array({{{"event", "*"},
                                                            {"schema", "public"},
                                                            {"table", "moment_text_documents"},
                                                            {"filter", "moment_id=eq.m1"}}})}}},
                       {"access_token", token}}})
      .dump();
}

// A blocking client of the feed.
class FeedClient {
 public:
  FeedClient(unsigned short port, const std::string& apikey, const std::string& vsn = "2.0.0")
      : ws_(io_) {
    boost::asio::ip::tcp::endpoint endpoint{boost::asio::ip::make_address("127.0.0.1"), port};
    boost::beast::get_lowest_layer(ws_).connect(endpoint);
    // The key and version go into the query unescaped, so they must already be fit for a URL. A
    // refused upgrade throws.
    ws_.handshake("127.0.0.1",
                  std::string(realtime::kSocketPath) + "?apikey=" + apikey + "&vsn=" + vsn);
  }

  void send(const std::string& text) {
    ws_.text(true);
    ws_.write(boost::asio::buffer(text));
  }
  std::string receive() {
    boost::beast::flat_buffer buffer;
    ws_.read(buffer);
    return boost::beast::buffers_to_string(buffer.data());
  }
  boost::beast::websocket::stream<boost::beast::tcp_stream>& stream() { return ws_; }

  // Reads until the server closes the socket and gives the reason of its close frame, or
  // nullopt when `guard` passes first (or the socket ends without a close frame). Frames read
  // meanwhile are dropped.
  std::optional<std::string> closed_within(std::chrono::milliseconds guard) {
    boost::beast::flat_buffer buffer;
    boost::beast::error_code ended;
    bool done = false;
    // Each completed read starts the next from its handler, until one fails. The handlers refer to
    // this function's locals, so none may remain pending when it returns.
    std::function<void()> next = [&] {
      ws_.async_read(buffer, [&](boost::beast::error_code ec, std::size_t) {
        buffer.consume(buffer.size());
        if (ec) {
          ended = ec;
          done = true;
          return;
        }
        next();
      });
    };
    next();
    io_.restart();
    io_.run_for(guard);
    if (!done) {
      // Closing the socket makes the pending read fail, and running the context again delivers
      // that failure before the buffer and next go out of scope.
      boost::beast::get_lowest_layer(ws_).close();
      io_.restart();
      io_.run();
      return std::nullopt;
    }
    // Only error::closed means a close frame arrived; a plain end of stream or a reset gives
    // nullopt.
    if (ended != boost::beast::websocket::error::closed) return std::nullopt;
    return std::string(ws_.reason().reason.c_str());
  }

 private:
  boost::asio::io_context io_;
  boost::beast::websocket::stream<boost::beast::tcp_stream> ws_;
};

}  // namespace keldrin::services::testing
