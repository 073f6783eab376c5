/*
 * Checks the heap at a steady pace on the caller's io_context and trims it when too much lies
 * free, through one timer that re-arms itself.
 */
#include "services/core/memory.hpp"

#include <malloc.h>

#include <boost/asio/steady_timer.hpp>
#include <memory>

namespace keldrin::services {
namespace {

void schedule(std::shared_ptr<boost::asio::steady_timer> timer, std::chrono::milliseconds period,
              std::size_t threshold) {
  timer->expires_after(period);
  // The handler's copy of the shared pointer is all that keeps the timer alive between rounds; a
  // wait that ends in an error drops it and ends the cycle.
  timer->async_wait([timer, period, threshold](const boost::system::error_code& ec) {
    if (ec) return;
    if (mallinfo2().fordblks > threshold) malloc_trim(0);
    schedule(timer, period, threshold);
  });
}

}  // namespace

void return_freed_memory(boost::asio::io_context& io, std::chrono::milliseconds period,
                         std::size_t threshold) {
  schedule(std::make_shared<boost::asio::steady_timer>(io), period, threshold);
}

}  // namespace keldrin::services
