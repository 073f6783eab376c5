// Long work away from the I/O threads: a handler that may wait (on the database, a render, a
// child process, the disk) runs on a bounded pool of worker threads, and its reply goes back to
// its connection's thread; so that thread stays free to answer quick requests meanwhile.
#pragma once

#include <atomic>
#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>
#include <cstddef>
#include <utility>

#include "services/core/http.hpp"

namespace keldrin::services {

class Workers {
 public:
  explicit Workers(WorkerLimits limits)
      : limits_(limits), pool_(static_cast<int>(limits.threads)) {}
  // Jobs still waiting are dropped; those running are waited for.
  ~Workers() {
    pool_.stop();
    pool_.join();
  }
  Workers(const Workers&) = delete;
  Workers& operator=(const Workers&) = delete;

  // Runs `job` on a worker; false, and `job` is dropped unrun, when every worker is busy and
  // the queue is full.
  template <typename Job>
  bool run(Job job) {
    if (outstanding_.fetch_add(1) >= limits_.threads + limits_.queued) {
      outstanding_.fetch_sub(1);
      return false;
    }
    boost::asio::post(pool_, [this, job = std::move(job)]() mutable {
      const Done done{outstanding_};
      job();
    });
    return true;
  }

 private:
  struct Done {
    std::atomic<std::size_t>& outstanding;
    ~Done() { outstanding.fetch_sub(1); }
  };
  const WorkerLimits limits_;
  std::atomic<std::size_t> outstanding_{0};  // running and waiting
  boost::asio::thread_pool pool_;
};

}  // namespace keldrin::services
