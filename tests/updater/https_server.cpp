/*
 * Serves prepared answers over TLS on a loopback port, including slow, endless and broken ones,
 * and records what was asked. The constructor starts one thread that accepts a connection, lets
 * serve read its requests and has respond write each answer. Tests call set and requests from
 * their own thread, so the answers and the record share a mutex. The destructor stops the thread
 * and joins it.
 */
#include "https_server.hpp"

#include <atomic>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <cstdlib>
#include <fstream>
#include <stdexcept>

namespace keldrin::test {

namespace net = boost::asio;
namespace ssl = net::ssl;
namespace http = boost::beast::http;
using tcp = net::ip::tcp;

struct HttpsServer::Impl {
  net::io_context io;
  ssl::context tls{ssl::context::tls_server};
  tcp::acceptor acceptor{io};
  std::thread thread;
  // Read by the accept loop and by the timed writes on the server thread, set by the destructor on
  // another one; atomic, so it needs no lock.
  std::atomic<bool> stopping{false};
  mutable std::mutex mutex;
  std::map<std::string, Answer> answers;
  std::vector<SeenRequest> seen;

  void serve(tcp::socket socket) {
    boost::beast::ssl_stream<tcp::socket> stream(std::move(socket), tls);
    boost::system::error_code ec;
    stream.handshake(ssl::stream_base::server, ec);
    if (ec) return;
    // Lives outside the loop because a read can take in bytes of the next request, which the
    // following round must find here.
    boost::beast::flat_buffer buffer;
    for (;;) {
      http::request<http::string_body> req;
      http::read(stream, buffer, req, ec);
      if (ec) return;
      Answer answer;
      {
        // Held only for the record and the lookup. The answer is copied out, so a slow response
        // does not block set or requests, and a later set does not change an answer being sent.
        std::lock_guard lock(mutex);
        seen.push_back({std::string(req.target()), std::string(req[http::field::accept]),
                        std::string(req[http::field::user_agent])});
        auto it = answers.find(std::string(req.target()));
        if (it == answers.end()) {
          answer.status = 404;
          answer.body = "not found";
        } else {
          answer = it->second;
        }
      }
      // A false result means the connection cannot carry another request. The loop also ends on a
      // write error or when the client did not ask to keep the connection.
      if (!respond(stream, req, answer, ec) || ec || !req.keep_alive()) break;
    }
    stream.shutdown(ec);
  }

  bool respond(boost::beast::ssl_stream<tcp::socket>& stream,
               const http::request<http::string_body>& req, const Answer& answer,
               boost::system::error_code& ec) {
    auto status = static_cast<http::status>(answer.status);
    // The cases are tried in order: a drip or endless answer ignores cut_off, file and location,
    // and a cut_off answer ignores location.
    if (answer.drip.count() > 0 || answer.endless) {
      // Written by hand: no length for an endless body, and the pieces as they are timed.
      std::string head = "HTTP/1.1 " + std::to_string(answer.status) +
                         " Answer\r\nContent-Type: " + answer.content_type +
                         "\r\nConnection: close\r\n";
      if (!answer.endless) head += "Content-Length: " + std::to_string(answer.body.size()) + "\r\n";
      head += "\r\n";
      net::write(stream, net::buffer(head), ec);
      // An endless body is repeated until the client goes away or the server stops. A dripped one
      // goes out two bytes at a time with a pause before each piece: 5 bytes leave as 2, 2 and 1
      // at offsets 0, 2 and 4, so a drip of 100 ms takes at least 300 ms.
      for (std::size_t at = 0; !ec && !stopping && (answer.endless || at < answer.body.size());) {
        if (answer.endless) {
          net::write(stream, net::buffer(answer.body), ec);
          continue;
        }
        std::this_thread::sleep_for(answer.drip);
        net::write(
            stream,
            net::buffer(answer.body.data() + at, std::min<std::size_t>(2, answer.body.size() - at)),
            ec);
        at += 2;
      }
      // Closes the socket below TLS, so the client sees the connection end without a TLS goodbye.
      stream.next_layer().close(ec);
      return false;
    }
    if (answer.cut_off) {
      std::string content = answer.body;
      if (answer.file) {
        std::ifstream in(*answer.file, std::ios::binary);
        content.assign(std::istreambuf_iterator<char>(in), {});
      }
      http::response<http::empty_body> res{status, req.version()};
      res.set(http::field::content_type, answer.content_type);
      // The header promises the full length while only half of the content follows: of 11 bytes, 5
      // are sent before the socket closes. An empty body with a serializer lets the header go out
      // alone.
      res.content_length(content.size());
      http::response_serializer<http::empty_body> sr{res};
      http::write_header(stream, sr, ec);
      net::write(stream, net::buffer(content.data(), content.size() / 2), ec);
      stream.next_layer().close(ec);
      return false;
    }
    if (answer.file) {
      http::file_body::value_type body;
      body.open(answer.file->c_str(), boost::beast::file_mode::scan, ec);
      // No response has been written at this point; the client just sees the connection end.
      if (ec) return false;
      http::response<http::file_body> res{status, req.version(), std::move(body)};
      res.set(http::field::content_type, answer.content_type);
      if (!answer.location.empty()) res.set(http::field::location, answer.location);
      // Sets Content-Length from the body, which the client needs to find the end of the answer on
      // a kept connection.
      res.prepare_payload();
      res.keep_alive(req.keep_alive());
      http::write(stream, res, ec);
      return true;
    }
    http::response<http::string_body> res{status, req.version(), answer.body};
    res.set(http::field::content_type, answer.content_type);
    if (!answer.location.empty()) res.set(http::field::location, answer.location);
    res.prepare_payload();
    res.keep_alive(req.keep_alive());
    http::write(stream, res, ec);
    return true;
  }
};

HttpsServer::HttpsServer(const std::filesystem::path& cert, const std::filesystem::path& key)
    : impl_(std::make_unique<Impl>()) {
  impl_->tls.use_certificate_chain_file(cert.string());
  impl_->tls.use_private_key_file(key.string(), ssl::context::pem);
  // Port 0 lets the system choose a free port; url reads the chosen one from the acceptor. Since
  // the socket already listens when the constructor returns, clients can connect at once.
  tcp::endpoint endpoint(net::ip::make_address("127.0.0.1"), 0);
  impl_->acceptor.open(endpoint.protocol());
  impl_->acceptor.set_option(net::socket_base::reuse_address(true));
  impl_->acceptor.bind(endpoint);
  impl_->acceptor.listen();
  // Connections are handled one after another: the next is accepted only when serve has returned.
  impl_->thread = std::thread([impl = impl_.get()] {
    while (!impl->stopping) {
      boost::system::error_code ec;
      tcp::socket socket(impl->io);
      impl->acceptor.accept(socket, ec);
      if (ec || impl->stopping) break;
      impl->serve(std::move(socket));
    }
  });
}

HttpsServer::~HttpsServer() {
  // The flag must be set before the connection below is made, so that the woken accept loop sees
  // it and leaves instead of serving that connection.
  impl_->stopping = true;
  // Wakes the blocking accept.
  boost::system::error_code ec;
  tcp::socket poke(impl_->io);
  poke.connect(impl_->acceptor.local_endpoint(), ec);
  impl_->thread.join();
}

// May be called while the server runs; the new answer replaces the old one for the path from the
// next request on.
void HttpsServer::set(const std::string& path, Answer answer) {
  std::lock_guard lock(impl_->mutex);
  impl_->answers[path] = std::move(answer);
}

std::string HttpsServer::url(const std::string& path) const {
  return "https://127.0.0.1:" + std::to_string(impl_->acceptor.local_endpoint().port()) + path;
}

std::vector<SeenRequest> HttpsServer::requests() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->seen;
}

// Returns only the certificate's path; the key is written beside it as key.pem. The alternative
// name carries the IP address because clients check it against the host in url.
std::filesystem::path make_certificate(const std::filesystem::path& dir) {
  auto cert = dir / "cert.pem";
  auto key = dir / "key.pem";
  std::string cmd =
      "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 "
      "-subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1 -keyout '" +
      key.string() + "' -out '" + cert.string() + "' 2>/dev/null";
  if (std::system(cmd.c_str()) != 0)
    throw std::runtime_error("openssl could not make a certificate");
  return cert;
}

}  // namespace keldrin::test
