/*
 * Runs an HTTP GET in a separate helper program and turns what that program prints into a
 * response. The helper's file is opened when a CheckHelper is built, and each fetch spawns that
 * open file with the request as its arguments and a pipe as its standard output. The pipe is
 * drained under a size cap, a deadline and a cancel flag, and then the child is reaped. Its exit
 * code decides how the bytes are read: 0 means a status line and a body, 1 means an error text,
 * and anything else is a failure.
 */
#include "keldrin/updater/check_helper.hpp"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <csignal>
#include <cstring>
#include <vector>

#include "unique_fd.hpp"

namespace keldrin::updater {
namespace {

// Past its own deadline the helper's request has failed already; this is for a helper that
// hangs.
constexpr auto kGrace = std::chrono::seconds(5);
// What besides the body an answer may hold: the status line, or an error text.
constexpr std::size_t kAnswerExtra = std::size_t{64} * 1024;

// Ties the actions' init and destroy to a scope, so early returns release them; a copy would
// destroy the same actions twice.
class SpawnActions {
 public:
  SpawnActions() { ::posix_spawn_file_actions_init(&actions_); }
  SpawnActions(const SpawnActions&) = delete;
  SpawnActions& operator=(const SpawnActions&) = delete;
  ~SpawnActions() { ::posix_spawn_file_actions_destroy(&actions_); }
  posix_spawn_file_actions_t* get() { return &actions_; }

 private:
  posix_spawn_file_actions_t actions_{};
};

// Reads the helper's answer until it closes its end, the time is up or the check is cancelled.
Status read_answer(int fd, std::uint64_t cap, std::chrono::steady_clock::time_point until,
                   const std::atomic<bool>* cancel, std::string& out) {
  std::array<char, 16384> buffer{};
  for (;;) {
    if (cancel != nullptr && cancel->load()) return make_error("the update check was cancelled");
    if (std::chrono::steady_clock::now() >= until) {
      return make_error("the update check did not end in time");
    }
    pollfd p{fd, POLLIN, 0};
    // Waiting at most 100 ms per round bounds how late a cancel or the deadline is noticed while
    // the helper is silent.
    int ready = ::poll(&p, 1, 100);
    if (ready < 0 && errno != EINTR) return make_error(std::strerror(errno));
    if (ready <= 0) continue;
    ssize_t n = ::read(fd, buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return make_error(std::strerror(errno));
    // Zero bytes means that no write end of the pipe is open any more, so the answer is complete.
    if (n == 0) return ok_status();
    out.append(buffer.data(), static_cast<std::size_t>(n));
    if (out.size() > cap) return make_error("the update check answered more than it may");
  }
}

}  // namespace

std::filesystem::path check_helper_path(const std::filesystem::path& module) {
  return module.parent_path() / "keldrin-update-check";
}

struct CheckHelper::File {
  UniqueFd fd;
  int open_errno = 0;
};

// A failed open does not fail construction; its errno is kept and reported by the first fetch.
CheckHelper::CheckHelper(std::filesystem::path path) : path_(std::move(path)) {
  auto file = std::make_shared<File>();
  file->fd = UniqueFd(::open(path_.c_str(), O_RDONLY | O_CLOEXEC));
  if (!file->fd) file->open_errno = errno;
  file_ = std::move(file);
}

Result<HttpResponse> http_get_in_helper(const CheckHelper& helper, const std::string& url,
                                        const std::string& accept, const HttpOptions& options) {
  const std::string prefix = "The updater cannot fetch releases: " + helper.path().string() + ": ";
  if (!helper.file_->fd) return make_error(prefix + std::strerror(helper.file_->open_errno));
  const int helper_fd = helper.file_->fd.get();
  // Run through the descriptor opened at start. The child keeps that one descriptor open (a
  // dup2 onto itself clears close-on-exec there only), so an interpreted helper can read its
  // script through the same name.
  const std::string by_descriptor = "/proc/self/fd/" + std::to_string(helper_fd);
  std::array<int, 2> pipe_fds{};
  if (::pipe2(pipe_fds.data(), O_CLOEXEC) != 0) return make_error(prefix + std::strerror(errno));
  UniqueFd read_end(pipe_fds[0]);
  UniqueFd write_end(pipe_fds[1]);

  // The order is the contract with the helper. An unset CA file is passed as an empty string to
  // hold its place, and the origins come last because their number varies.
  std::vector<std::string> args{helper.path().string(),
                                url,
                                accept,
                                options.user_agent,
                                std::to_string(options.deadline.count()),
                                std::to_string(options.max_body),
                                options.ca_file ? options.ca_file->string() : std::string()};
  args.insert(args.end(), options.trusted_origins.begin(), options.trusted_origins.end());
  std::vector<char*> argv;
  argv.reserve(args.size() + 1);
  // These pointers refer into the strings of args, which must stay unchanged until the spawn.
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);

  SpawnActions actions;
  ::posix_spawn_file_actions_addopen(actions.get(), STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  ::posix_spawn_file_actions_adddup2(actions.get(), write_end.get(), STDOUT_FILENO);
  ::posix_spawn_file_actions_addopen(actions.get(), STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  ::posix_spawn_file_actions_adddup2(actions.get(), helper_fd, helper_fd);
  pid_t pid = 0;
  int spawned =
      ::posix_spawn(&pid, by_descriptor.c_str(), actions.get(), nullptr, argv.data(), environ);
  if (spawned != 0) return make_error(prefix + std::strerror(spawned));
  // While this process holds a write end, the read loop could never see the end of the answer and
  // would run into its deadline.
  write_end.reset();

  std::string out;
  // Saturates instead of wrapping: a max_body of 1048576 gives 1114112, and one near UINT64_MAX
  // gives UINT64_MAX.
  const std::uint64_t cap =
      options.max_body > UINT64_MAX - kAnswerExtra ? UINT64_MAX : options.max_body + kAnswerExtra;
  auto read =
      read_answer(read_end.get(), cap, std::chrono::steady_clock::now() + options.deadline + kGrace,
                  options.cancel, out);
  // A helper that is still running would block the wait below, which has no time limit of its own.
  if (!read) ::kill(pid, SIGKILL);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (!read) return make_error(read.error());
  if (!WIFEXITED(status) || WEXITSTATUS(status) > 1) {
    return make_error(prefix + "ended without an answer");
  }
  if (WEXITSTATUS(status) == 1) return make_error(out);

  // For "200\n{}" the status becomes 200 and the body "{}"; later newlines stay in the body.
  const auto newline = out.find('\n');
  HttpResponse response;
  if (newline == std::string::npos ||
      std::from_chars(out.data(), out.data() + newline, response.status).ec != std::errc()) {
    return make_error(prefix + "answered in a form it does not speak");
  }
  response.body = out.substr(newline + 1);
  return response;
}

}  // namespace keldrin::updater
