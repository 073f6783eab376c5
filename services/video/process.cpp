#include "services/video/process.hpp"

#include <fcntl.h>
#include <linux/close_range.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string_view>
#include <thread>

extern char** environ;

namespace keldrin::services {
namespace {

class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) close(fd_);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

// The file that `execvp` would run, found before forking: between fork and exec the child
// may only make calls that are safe in a copy of a threaded process.
std::optional<std::string> find_program(const std::string& name) {
  if (name.find('/') != std::string::npos) return name;
  const char* path = std::getenv("PATH");
  std::string_view dirs = path != nullptr ? path : "/usr/bin:/bin";
  while (true) {
    const auto colon = dirs.find(':');
    const std::string_view dir = dirs.substr(0, colon);
    std::string candidate = (dir.empty() ? std::string(".") : std::string(dir)) + "/" + name;
    if (access(candidate.c_str(), X_OK) == 0) return candidate;
    if (colon == std::string_view::npos) return std::nullopt;
    dirs.remove_prefix(colon + 1);
  }
}

// Closes every descriptor from 3 up, in a child between fork and exec. Descriptors the services
// open are close-on-exec as a rule; this also covers those a library opened otherwise, or
// one opened in another thread while this child was forked. The loop is for kernels without
// close_range (before 5.9), and is async-signal-safe like the call.
void close_from_three() {
  if (syscall(SYS_close_range, 3U, ~0U, 0U) == 0) return;
  rlimit descriptors{};
  const int last = getrlimit(RLIMIT_NOFILE, &descriptors) == 0 &&
                           descriptors.rlim_cur != RLIM_INFINITY && descriptors.rlim_cur <= 1 << 20
                       ? static_cast<int>(descriptors.rlim_cur)
                       : 1 << 16;
  for (int fd = 3; fd < last; ++fd) close(fd);
}

}  // namespace

Status run_program(const std::vector<std::string>& argv, const ProgramRun& run,
                   const std::atomic<bool>& cancel) {
  if (argv.empty()) return make_error("no program to run");
  const auto program = find_program(argv[0]);
  if (!program) return make_error("cannot start " + argv[0] + ": not found");
  const Descriptor input(open("/dev/null", O_RDONLY | O_CLOEXEC));
  const Descriptor log(open(run.log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600));
  const Descriptor output(
      run.output.empty()
          ? -1
          : open(run.output.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
  if (input.get() < 0 || log.get() < 0 || (!run.output.empty() && output.get() < 0)) {
    return make_error("cannot open the files of " + argv[0] + ": " + std::strerror(errno));
  }

  std::vector<char*> args;
  args.reserve(argv.size() + 1);
  for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  const rlimit address_space{run.max_address_space, run.max_address_space};

  const pid_t parent = getpid();
  const pid_t pid = fork();
  if (pid < 0) return make_error("cannot start " + argv[0] + ": " + std::strerror(errno));
  if (pid == 0) {
    // The child: only async-signal-safe calls until exec.
    // It dies with the services, however they end: a program left running would keep working
    // for nobody. The check after covers the services ending before the request took hold.
    if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || getppid() != parent) _exit(127);
    const int out = output.get() >= 0 ? output.get() : log.get();
    if (dup2(input.get(), 0) < 0 || dup2(out, 1) < 0 || dup2(log.get(), 2) < 0) _exit(127);
    // It gets its standard input, output and error alone: no socket, port or file of the
    // services may outlive them in it.
    close_from_three();
    if (run.max_address_space != 0 && setrlimit(RLIMIT_AS, &address_space) != 0) _exit(127);
    execve(program->c_str(), args.data(), environ);
    _exit(127);
  }

  const auto deadline = std::chrono::steady_clock::now() + run.timeout;
  int status = 0;
  while (true) {
    const pid_t done = waitpid(pid, &status, WNOHANG);
    if (done == pid) break;
    if (done < 0 && errno != EINTR) return make_error("lost track of " + argv[0]);
    if (cancel.load() || std::chrono::steady_clock::now() >= deadline) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      return make_error(argv[0] + (cancel.load() ? " was stopped" : " took too long"));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return ok_status();
  if (WIFEXITED(status)) {
    return make_error(argv[0] + " failed with status " + std::to_string(WEXITSTATUS(status)));
  }
  return make_error(argv[0] + " ended by a signal");
}

}  // namespace keldrin::services
