#include "instance_lock.hpp"

#include <fcntl.h>
#include <gio/gunixsocketaddress.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

namespace keldrin::shell::detail {
namespace {

// A second launch may come while the first has its lock but not yet its socket.
constexpr int kConnectTries = 50;
constexpr unsigned kConnectPauseUs = 100'000;

bool ask_to_reopen(const std::string& socket_path) {
  GObjectPtr<GSocketClient> client(g_socket_client_new());
  GObjectPtr<GSocketAddress> address(g_unix_socket_address_new(socket_path.c_str()));
  for (int attempt = 0; attempt < kConnectTries; ++attempt) {
    GObjectPtr<GSocketConnection> connection(g_socket_client_connect(
        client.get(), G_SOCKET_CONNECTABLE(address.get()), nullptr, nullptr));
    if (connection) {
      // The connection itself is the request; closing it sends it.
      g_io_stream_close(G_IO_STREAM(connection.get()), nullptr, nullptr);
      return true;
    }
    g_usleep(kConnectPauseUs);
  }
  return false;
}

gboolean on_incoming(GSocketService*, GSocketConnection*, GObject*, gpointer data) {
  const auto& reopen = *static_cast<std::function<void()>*>(data);
  if (reopen) reopen();
  return FALSE;
}

}  // namespace

InstanceLock::InstanceLock(int fd, std::string socket_path)
    : fd_(fd), socket_path_(std::move(socket_path)) {}

InstanceLock::InstanceLock(InstanceLock&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      socket_path_(std::move(other.socket_path_)),
      service_(std::move(other.service_)),
      reopen_(std::move(other.reopen_)) {}

InstanceLock::~InstanceLock() {
  if (service_) {
    g_socket_service_stop(service_.get());
    g_socket_listener_close(G_SOCKET_LISTENER(service_.get()));
  }
  if (fd_ < 0) return;
  // Still holding the lock: the socket is this instance's to remove.
  if (!socket_path_.empty()) unlink(socket_path_.c_str());
  close(fd_);
}

void InstanceLock::listen(std::function<void()> reopen) {
  if (service_ || socket_path_.empty()) return;
  reopen_ = std::make_unique<std::function<void()>>(std::move(reopen));
  // A socket left by an instance that ended without removing it; the lock says none runs.
  unlink(socket_path_.c_str());
  GObjectPtr<GSocketService> service(g_socket_service_new());
  GObjectPtr<GSocketAddress> address(g_unix_socket_address_new(socket_path_.c_str()));
  if (!g_socket_listener_add_address(G_SOCKET_LISTENER(service.get()), address.get(),
                                     G_SOCKET_TYPE_STREAM, G_SOCKET_PROTOCOL_DEFAULT, nullptr,
                                     nullptr, nullptr)) {
    return;  // a later launch then finds no one to ask and ends; this instance runs on
  }
  g_signal_connect(service.get(), "incoming", G_CALLBACK(on_incoming), reopen_.get());
  g_socket_service_start(service.get());
  service_ = std::move(service);
}

std::variant<InstanceLock, AnotherInstance, Unguarded> InstanceClaim::take(const std::string& id) {
  const std::string folder = g_get_user_runtime_dir();
  const std::string lock_path = folder + "/" + id + ".lock";
  const int fd = open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return Unguarded{lock_path + ": " + std::strerror(errno)};
  std::string socket_path = folder + "/" + id + ".socket";
  if (flock(fd, LOCK_EX | LOCK_NB) == 0) return InstanceLock(fd, std::move(socket_path));
  const int error = errno;
  close(fd);
  if (error != EWOULDBLOCK) return Unguarded{lock_path + ": " + std::strerror(error)};
  // Asked or not, another instance runs: this one ends rather than make a second.
  ask_to_reopen(socket_path);
  return AnotherInstance{};
}

}  // namespace keldrin::shell::detail
