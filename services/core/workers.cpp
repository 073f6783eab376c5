#include "services/core/workers.hpp"

namespace keldrin::services {

std::shared_ptr<Workers> worker_pool(WorkerLimits limits) {
  return std::make_shared<Workers>(limits);
}

}  // namespace keldrin::services
