// Memory that requests freed, given back to the system.
#pragma once

#include <boost/asio/io_context.hpp>
#include <chrono>
#include <cstddef>

namespace keldrin::services {

// The C library keeps freed blocks for reuse: after a request that built a large reply, its
// memory would stay with the process for good. Every `period` on `io`, once more than
// `threshold` bytes lie free, they are handed back.
void return_freed_memory(boost::asio::io_context& io,
                         std::chrono::milliseconds period = std::chrono::seconds(1),
                         std::size_t threshold = 32 * 1024 * 1024);

}  // namespace keldrin::services
