// One accepted connection, served from its header to its last reply.
#pragma once

#include <boost/asio/ip/tcp.hpp>
#include <memory>

#include "services/core/connections.hpp"
#include "services/core/http.hpp"

namespace keldrin::services {

// Serves `socket` (accepted on a strand of its own) with `router`, within `connections` (over
// the bound, it is closed at once unless a waiting connection makes room), running handlers on
// `workers`, which must outlive the connection's handlers' runs.
void serve_connection(boost::asio::ip::tcp::socket socket, const Router& router,
                      const std::shared_ptr<Connections>& connections, Workers& workers);

}  // namespace keldrin::services
