/*
 * Makes the shared bound; admit needs it owned by a shared_ptr, since it calls shared_from_this.
 */
#include "services/core/connections.hpp"

namespace keldrin::services {

std::shared_ptr<Connections> bound_connections(ConnectionLimits limits) {
  return std::make_shared<Connections>(limits);
}

}  // namespace keldrin::services
