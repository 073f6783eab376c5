// Row changes announced by the routes that write, for whoever follows them (the realtime feed).
#pragma once

#include <functional>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace keldrin::services {

struct RowChange {
  std::string table;
  std::string type;           // "INSERT", "UPDATE" or "DELETE"
  nlohmann::json record;      // the new row (empty object for DELETE)
  nlohmann::json old_record;  // the old row (empty object for INSERT)
  std::string commit_timestamp;
};

class ChangeBus {
 public:
  using Listener = std::function<void(const RowChange&)>;

  void subscribe(Listener listener) {
    std::lock_guard lock(mutex_);
    listeners_.push_back(std::move(listener));
  }

  // Call after the change's transaction has committed.
  void publish(const RowChange& change) const {
    std::vector<Listener> copy;
    {
      std::lock_guard lock(mutex_);
      copy = listeners_;
    }
    for (const auto& l : copy) l(change);
  }

 private:
  mutable std::mutex mutex_;
  std::vector<Listener> listeners_;
};

}  // namespace keldrin::services
