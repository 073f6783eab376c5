#pragma once

// keldrin-services as its own process, as the page and the program meet it: the real binary on
// a fresh data folder, spoken to over real sockets. For what only a whole process shows: the
// programs it starts, a kill -9, its memory.

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <nlohmann/json.hpp>
#include <optional>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "services/core/ids.hpp"

namespace keldrin::services::testing {

namespace process_http = boost::beast::http;

// What a wait allows on a loaded machine: far more than any of these steps needs.
inline constexpr auto kProcessGenerous = std::chrono::seconds(60);

struct Ports {
  unsigned short backend = 0;
  unsigned short video = 0;
  unsigned short analytics = 0;
};

// A reply as a client reads it, body whole.
using ClientReply = process_http::response<process_http::string_body>;

// One blocking HTTP exchange on a fresh connection; nullopt when the connection failed.
inline std::optional<ClientReply> http_exchange(
    unsigned short port, process_http::verb method, const std::string& target,
    const std::vector<std::pair<std::string, std::string>>& headers = {}, std::string body = {}) {
  namespace beast = boost::beast;
  boost::asio::io_context io;
  beast::tcp_stream stream(io);
  beast::error_code ec;
  stream.expires_after(kProcessGenerous);
  stream.connect({boost::asio::ip::make_address("127.0.0.1"), port}, ec);
  if (ec) return std::nullopt;
  process_http::request<process_http::string_body> request{method, target, 11};
  request.set(process_http::field::host, "127.0.0.1");
  request.set(process_http::field::connection, "close");
  for (const auto& [name, value] : headers) request.set(name, value);
  request.body() = std::move(body);
  request.prepare_payload();
  stream.expires_after(kProcessGenerous);
  process_http::write(stream, request, ec);
  if (ec) return std::nullopt;
  beast::flat_buffer buffer;
  process_http::response_parser<process_http::string_body> parser;
  parser.body_limit(std::numeric_limits<std::uint64_t>::max());
  parser.skip(method == process_http::verb::head);
  stream.expires_after(kProcessGenerous);
  process_http::read(stream, buffer, parser, ec);
  if (ec) return std::nullopt;
  return parser.release();
}

// The real keldrin-services on ports of its choosing (or the given ones), with the local
// settings and a fixed sign-in code. Stopped with SIGTERM when destroyed.
class ServicesProcess {
 public:
  static constexpr const char* kOtp = "246810";

  // `descriptors`: the process's bound on open files (RLIMIT_NOFILE), which also sizes its
  // bound on connections; 0 keeps the test's own.
  ServicesProcess(std::filesystem::path data_dir, Ports ports = {}, rlim_t descriptors = 0)
      : data_dir_(std::move(data_dir)) {
    std::filesystem::create_directories(data_dir_);
    const std::vector<std::string> argv = {KELDRIN_SERVICES_BINARY,
                                           "--settings",
                                           settings_file().string(),
                                           "--data",
                                           data_dir_.string(),
                                           "--backend-port",
                                           std::to_string(ports.backend),
                                           "--video-port",
                                           std::to_string(ports.video),
                                           "--analytics-port",
                                           std::to_string(ports.analytics),
                                           "--test-otp",
                                           kOtp};
    std::vector<char*> args;
    for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("no pipe");
    const int log = ::open((data_dir_ / "services.log").c_str(),
                           O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    const rlimit limit{descriptors, descriptors};
    pid_ = fork();
    if (pid_ == 0) {
      if (dup2(out[1], 1) < 0 || dup2(log, 2) < 0) _exit(127);
      if (descriptors != 0 && setrlimit(RLIMIT_NOFILE, &limit) != 0) _exit(127);
      execv(args[0], args.data());
      _exit(127);
    }
    ::close(out[1]);
    ::close(log);
    output_ = out[0];
    if (pid_ < 0) throw std::runtime_error("cannot fork");
    read_ports();
  }
  ~ServicesProcess() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      const auto deadline = std::chrono::steady_clock::now() + kProcessGenerous;
      while (waitpid(pid_, nullptr, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
          kill(pid_, SIGKILL);
          waitpid(pid_, nullptr, 0);
          break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
    }
    if (output_ >= 0) ::close(output_);
  }
  ServicesProcess(const ServicesProcess&) = delete;
  ServicesProcess& operator=(const ServicesProcess&) = delete;

  // Whether it came up listening.
  bool listening() const { return ports_.backend != 0; }
  const Ports& ports() const { return ports_; }
  pid_t pid() const { return pid_; }
  std::string log() const {
    std::ifstream in(data_dir_ / "services.log");
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  // Ends it with SIGKILL, as a crash or an impatient user would.
  void kill_hard() {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

  // The anonymous key of the local settings, which every request carries.
  static std::string anon_key() {
    std::ifstream in(settings_file());
    return nlohmann::json::parse(in)["backend"]["anonKey"].get<std::string>();
  }

  // Signs in a new user by texted code; gives the access token.
  std::string sign_in(const std::string& phone) const {
    const std::vector<std::pair<std::string, std::string>> json_headers = {
        {"apikey", anon_key()}, {"Content-Type", "application/json"}};
    const auto sent =
        http_exchange(ports_.backend, process_http::verb::post, "/functions/v1/send-otp",
                      json_headers, nlohmann::json{{"phone", phone}}.dump());
    if (!sent || sent->result() != process_http::status::ok) throw std::runtime_error("send-otp");
    const auto verified =
        http_exchange(ports_.backend, process_http::verb::post, "/functions/v1/verify-otp",
                      json_headers, nlohmann::json{{"phone", phone}, {"code", kOtp}}.dump());
    if (!verified || verified->result() != process_http::status::ok) {
      throw std::runtime_error("verify-otp");
    }
    return nlohmann::json::parse(verified->body())["session"]["access_token"].get<std::string>();
  }

  // The process's resident memory in KiB, from /proc.
  std::uint64_t resident_kib() const {
    std::ifstream status("/proc/" + std::to_string(pid_) + "/status");
    std::string line;
    while (std::getline(status, line)) {
      if (line.starts_with("VmRSS:")) return std::stoull(line.substr(6));
    }
    return 0;
  }

  // The processes it started, with their names.
  std::vector<std::pair<pid_t, std::string>> children() const { return children_of(pid_); }

  static std::vector<std::pair<pid_t, std::string>> children_of(pid_t parent) {
    std::vector<std::pair<pid_t, std::string>> found;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
      const auto name = entry.path().filename().string();
      if (name.find_first_not_of("0123456789") != std::string::npos) continue;
      std::ifstream stat(entry.path() / "stat");
      std::string text((std::istreambuf_iterator<char>(stat)), {});
      // pid (comm) state ppid ...: the name may hold spaces and parentheses, so read from the
      // last one.
      const auto open = text.find('(');
      const auto close = text.rfind(')');
      if (open == std::string::npos || close == std::string::npos) continue;
      std::istringstream rest(text.substr(close + 2));
      char state = 0;
      pid_t ppid = 0;
      rest >> state >> ppid;
      if (ppid == parent && state != 'Z') {
        found.emplace_back(std::stoi(name), text.substr(open + 1, close - open - 1));
      }
    }
    return found;
  }

  static std::filesystem::path settings_file() {
    return std::filesystem::path(KELDRIN_SOURCE_DIR) / "config/settings/local.json";
  }

 private:
  // The line "listening backend=N video=N analytics=N", or nothing when the process ends first.
  void read_ports() {
    std::string text;
    const auto deadline = std::chrono::steady_clock::now() + kProcessGenerous;
    while (std::chrono::steady_clock::now() < deadline) {
      pollfd ready{output_, POLLIN, 0};
      if (poll(&ready, 1, 100) <= 0) continue;
      char chunk[256];
      const auto n = ::read(output_, chunk, sizeof chunk);
      if (n <= 0) return;
      text.append(chunk, static_cast<std::size_t>(n));
      static const std::regex kLine(R"(listening backend=(\d+) video=(\d+) analytics=(\d+))");
      std::smatch match;
      if (std::regex_search(text, match, kLine)) {
        ports_ = {static_cast<unsigned short>(std::stoi(match[1])),
                  static_cast<unsigned short>(std::stoi(match[2])),
                  static_cast<unsigned short>(std::stoi(match[3]))};
        return;
      }
    }
  }

  std::filesystem::path data_dir_;
  pid_t pid_ = -1;
  int output_ = -1;
  Ports ports_;
};

}  // namespace keldrin::services::testing
