// The listener: accepts connections on a loopback port and deals them out to the session
// contexts, backing off while accepting fails.
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/beast/core.hpp>
#include <string>

#include "services/core/boundary.hpp"
#include "services/core/files.hpp"
#include "services/core/http.hpp"
#include "services/core/log.hpp"
#include "services/core/session.hpp"
#include "services/core/workers.hpp"

namespace keldrin::services {
namespace beast = boost::beast;
namespace asio = boost::asio;
using tcp = asio::ip::tcp;

struct Listener::State : std::enable_shared_from_this<Listener::State> {
  State(asio::io_context& io_context, const Router& r, std::shared_ptr<Connections> bound,
        std::vector<asio::io_context*> contexts, AcceptBackoff retry_backoff,
        std::shared_ptr<Workers> pool)
      : acceptor(io_context),
        retry(io_context),
        router(r),
        connections(bound ? std::move(bound) : bound_connections({})),
        session_contexts(std::move(contexts)),
        backoff(retry_backoff),
        workers(pool ? std::move(pool) : worker_pool({})) {
    if (session_contexts.empty()) session_contexts.push_back(&io_context);
  }

  void accept() {
    // Connections are dealt out to the session contexts in turn. A strand keeps each
    // connection's handlers (its reads, writes and timer) one at a time whatever the number
    // of threads running its context.
    auto& context = *session_contexts[next++ % session_contexts.size()];
    acceptor.async_accept(asio::make_strand(context),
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
                                  serve_connection(std::move(socket), self->router,
                                                   self->connections, *self->workers);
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
  std::shared_ptr<Workers> workers;
  std::chrono::milliseconds delay{};
  std::size_t next = 0;
};

Listener::Listener(asio::io_context& io, const Router& router, unsigned short port,
                   std::shared_ptr<Connections> connections,
                   std::vector<asio::io_context*> session_contexts, AcceptBackoff backoff,
                   std::shared_ptr<Workers> workers)
    : state_(std::make_shared<State>(io, router, std::move(connections),
                                     std::move(session_contexts), backoff, std::move(workers))) {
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
