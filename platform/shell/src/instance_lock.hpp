// One instance per user without a session bus too: a lock file in the user's runtime folder
// says that an instance runs, and a socket beside it lets a second launch ask that instance to
// show itself (what the bus's activation does when there is one).
#pragma once

#include <gio/gio.h>

#include <functional>
#include <memory>
#include <string>
#include <variant>

#include "gobject_ptr.hpp"

namespace keldrin::shell::detail {

class InstanceLock {
 public:
  InstanceLock(InstanceLock&& other) noexcept;
  InstanceLock& operator=(InstanceLock&&) = delete;
  InstanceLock(const InstanceLock&) = delete;
  InstanceLock& operator=(const InstanceLock&) = delete;
  ~InstanceLock();

  // Calls `reopen` on the main loop whenever a later launch asks this instance to show itself.
  void listen(std::function<void()> reopen);

 private:
  friend struct InstanceClaim;
  InstanceLock(int fd, std::string socket_path);

  int fd_ = -1;  // holds the lock while open; the system lets go of it when the process ends
  std::string socket_path_;
  GObjectPtr<GSocketService> service_;
  // Its own allocation: the socket service keeps its address.
  std::unique_ptr<std::function<void()>> reopen_;
};

// Another instance runs and has been asked to show itself.
struct AnotherInstance {};

// The lock could not be taken or asked about (no runtime folder, a refused file): the program
// runs on its own rather than not at all.
struct Unguarded {
  std::string reason;
};

struct InstanceClaim {
  // Takes the lock named by the application id `id`, or tells the instance that holds it.
  static std::variant<InstanceLock, AnotherInstance, Unguarded> take(const std::string& id);
};

}  // namespace keldrin::shell::detail
