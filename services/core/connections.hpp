// The bound on open connections that listeners share (see ConnectionLimits): each connection
// holds a place; a newcomer over the bound takes the place of a connection that waits, or is
// turned away.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <list>
#include <memory>
#include <mutex>

#include "services/core/http.hpp"

namespace keldrin::services {

class Connections : public std::enable_shared_from_this<Connections> {
 public:
  // One open connection's place; given back when the connection ends.
  class Place {
   public:
    Place(std::shared_ptr<Connections> owner, std::function<void()> close)
        : owner_(std::move(owner)), close_(std::move(close)) {}
    ~Place() { owner_->release(*this); }
    Place(const Place&) = delete;
    Place& operator=(const Place&) = delete;

   private:
    friend class Connections;
    std::shared_ptr<Connections> owner_;
    std::function<void()> close_;  // asks the connection to close; callable on any thread
    std::list<Place*>::iterator waiting_at_;
    std::list<Place*>::iterator body_at_;
    std::chrono::steady_clock::time_point stuck_from_;
    bool waiting_ = false;
    bool in_body_ = false;
    bool evicted_ = false;
    bool upgraded_ = false;
  };

  explicit Connections(ConnectionLimits limits) : limits_(limits) {}
  const ConnectionLimits& limits() const { return limits_; }

  // A place for a new connection, or null when it must be closed at once.
  std::shared_ptr<Place> admit(std::function<void()> close) {
    std::lock_guard lock(mutex_);
    if (open_ - closing_ >= limits_.connections) {
      Place* room = waiting_.empty() ? most_stuck_body() : waiting_.front();
      if (room == nullptr) return nullptr;
      leave_lists(*room);
      room->evicted_ = true;
      ++closing_;
      room->close_();
    }
    ++open_;
    return std::make_shared<Place>(shared_from_this(), std::move(close));
  }

  // The connection waits for a request to begin (or has been answered and only reads what is
  // left of a refused body), and may be closed to make room meanwhile.
  void wait(Place& place) {
    std::lock_guard lock(mutex_);
    if (place.waiting_ || place.evicted_) return;
    place.waiting_at_ = waiting_.insert(waiting_.end(), &place);
    place.waiting_ = true;
  }

  // A request has begun on the connection; false when the connection was closed to make room.
  bool begin(Place& place) {
    std::lock_guard lock(mutex_);
    leave_lists(place);
    return !place.evicted_;
  }

  // The connection reads a request's body, which counts as stuck from `stuck_from` on (unless
  // more of it arrives first): from then it may be closed to make room.
  void reading_body(Place& place, std::chrono::steady_clock::time_point stuck_from) {
    std::lock_guard lock(mutex_);
    if (place.evicted_) return;
    if (!place.in_body_) {
      place.body_at_ = bodies_.insert(bodies_.end(), &place);
      place.in_body_ = true;
    }
    place.stuck_from_ = stuck_from;
  }

  // The body has arrived whole (or will not): the connection is under way again.
  void body_read(Place& place) {
    std::lock_guard lock(mutex_);
    leave_lists(place);
  }

  // Whether the connection may become a WebSocket; if so, it counts as one from now on.
  bool upgrade(Place& place) {
    std::lock_guard lock(mutex_);
    if (upgraded_ >= limits_.upgraded) return false;
    ++upgraded_;
    place.upgraded_ = true;
    return true;
  }

 private:
  void leave_lists(Place& place) {
    if (place.waiting_) {
      waiting_.erase(place.waiting_at_);
      place.waiting_ = false;
    }
    if (place.in_body_) {
      bodies_.erase(place.body_at_);
      place.in_body_ = false;
    }
  }

  // The body that has been stuck longest, if any is. A few hundred at most, looked through
  // only when every place is taken and nobody waits.
  Place* most_stuck_body() const {
    const auto now = std::chrono::steady_clock::now();
    Place* most = nullptr;
    for (Place* place : bodies_) {
      if (place->stuck_from_ <= now &&
          (most == nullptr || place->stuck_from_ < most->stuck_from_)) {
        most = place;
      }
    }
    return most;
  }

  void release(Place& place) {
    std::lock_guard lock(mutex_);
    leave_lists(place);
    --open_;
    if (place.evicted_) --closing_;
    if (place.upgraded_) --upgraded_;
  }

  std::mutex mutex_;
  const ConnectionLimits limits_;
  std::size_t open_ = 0;
  std::size_t closing_ = 0;  // closed to make room, not yet gone
  std::size_t upgraded_ = 0;
  std::list<Place*> waiting_;  // oldest first
  std::list<Place*> bodies_;   // connections reading a body
};

}  // namespace keldrin::services
