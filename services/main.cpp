// keldrin-services: local stand-in for the hosted backend, video service and analytics.
#include <sys/resource.h>

#include <algorithm>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/signal_set.hpp>
#include <chrono>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <thread>

#include "services/core/boundary.hpp"
#include "services/core/log.hpp"
#include "services/core/memory.hpp"
#include "services/modules.hpp"

namespace {

using keldrin::services::Options;

constexpr const char* kUsage =
    "usage: keldrin-services [--settings FILE] [--data DIR] [--backend-port N] [--video-port N]\n"
    "                        [--analytics-port N] [--test-otp CODE]\n"
    "                        [--realtime-silence-ms N] [--realtime-unjoined-ms N]\n"
    "                        [COMMAND [ARGS...]]\n"
    "commands: serve (default), seed, events, tables\n";

std::filesystem::path default_data_dir() {
  if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg) {
    return std::filesystem::path(xdg) / "keldrin-services";
  }
  if (const char* home = std::getenv("HOME"); home && *home) {
    return std::filesystem::path(home) / ".local/share/keldrin-services";
  }
  return "keldrin-services-data";
}

std::optional<unsigned short> parse_port(const std::string& text) {
  try {
    std::size_t used = 0;
    const int value = std::stoi(text, &used);
    if (used == text.size() && value >= 0 && value <= 65535) {
      return static_cast<unsigned short>(value);
    }
  } catch (const std::exception&) {
  }
  return std::nullopt;
}

std::optional<std::chrono::milliseconds> parse_milliseconds(const std::string& text) {
  try {
    std::size_t used = 0;
    const long long value = std::stoll(text, &used);
    if (used == text.size() && value > 0) return std::chrono::milliseconds(value);
  } catch (const std::exception&) {
  }
  return std::nullopt;
}

// Runs `context` until it is stopped. A handler's exception that nothing closer caught lands
// here: it is logged and the context runs on, so one connection's fault never ends the
// thread every other connection on it is served from.
void run_contained(boost::asio::io_context& context, std::string_view where) {
  while (true) {
    try {
      context.run();
      return;
    } catch (...) {
      keldrin::services::log_escaped_exception("main", where);
    }
  }
}

// The three ports' connections together: half the descriptors the process may open (the rest
// are for its database, stored files, uploads and video workers), at most 512, a quarter of
// them WebSockets and a sixteenth more: the realtime feed keeps its own 128 sockets inside that
// share and lets an anonymous one go for a newcomer, which it can do only when the newcomer
// reaches it. Past the bound a connection is closed at once rather than left waiting for a
// descriptor.
keldrin::services::ConnectionLimits connection_limits() {
  rlimit descriptors{};
  std::size_t connections = 512;
  if (getrlimit(RLIMIT_NOFILE, &descriptors) == 0 && descriptors.rlim_cur != RLIM_INFINITY) {
    connections = std::clamp<std::size_t>(descriptors.rlim_cur / 2, 16, connections);
  }
  return {connections, connections / 4 + connections / 16};
}

// Listens on the three ports, serving on the session contexts, until SIGINT or SIGTERM; the
// listeners are closed and the session threads joined when it returns.
void serve_until_signalled(keldrin::services::ServiceContext& ctx,
                           const std::vector<boost::asio::io_context*>& session_contexts,
                           std::vector<std::unique_ptr<boost::asio::io_context>>& contexts) {
  using keldrin::services::Listener;
  auto& io = ctx.io;
  const auto connections = keldrin::services::bound_connections(connection_limits());
  // One pool of workers for the three ports: the work that may wait (statements, renders,
  // video probes, stored files) shares one bound, and the session threads stay free.
  const auto workers = keldrin::services::worker_pool({});
  Listener backend(io, ctx.backend, ctx.options.backend_port.value_or(ctx.settings.backend_port),
                   connections, session_contexts, {}, workers);
  Listener video(io, ctx.video, ctx.options.video_port.value_or(ctx.settings.video_port),
                 connections, session_contexts, {}, workers);
  Listener analytics(io, ctx.analytics,
                     ctx.options.analytics_port.value_or(ctx.settings.analytics_port), connections,
                     session_contexts, {}, workers);
  ctx.backend_port = backend.port();
  ctx.video_port = video.port();
  ctx.analytics_port = analytics.port();
  backend.start();
  video.start();
  analytics.start();
  // Test harnesses read this line to learn the ports.
  std::cout << "listening backend=" << ctx.backend_port << " video=" << ctx.video_port
            << " analytics=" << ctx.analytics_port << std::endl;
  keldrin::services::log_line("main", "data directory " + ctx.options.data_dir.string());

  keldrin::services::return_freed_memory(io);
  boost::asio::signal_set signals(io, SIGINT, SIGTERM);
  signals.async_wait([&io](const boost::system::error_code&, int) { io.stop(); });
  std::vector<std::jthread> pool;
  for (auto& context : contexts) {
    pool.emplace_back([&context] {
      const auto work = boost::asio::make_work_guard(*context);
      run_contained(*context, "session thread");
    });
  }
  run_contained(io, "accepting thread");
  for (auto& context : contexts) context->stop();
}

int serve(keldrin::services::ServiceContext& ctx) {
  auto& io = ctx.io;
  // One I/O context per thread: a connection stays on the thread that accepted it for its
  // whole life, so its handlers never wait on one another or hop between threads. The main
  // thread's context only accepts and watches for signals.
  const unsigned threads = std::max(2u, std::min(8u, std::thread::hardware_concurrency()));
  std::vector<std::unique_ptr<boost::asio::io_context>> contexts;
  std::vector<boost::asio::io_context*> session_contexts;
  for (unsigned i = 0; i < threads; ++i) {
    contexts.push_back(std::make_unique<boost::asio::io_context>(1));
    session_contexts.push_back(contexts.back().get());
  }
  try {
    serve_until_signalled(ctx, session_contexts, contexts);
    // The listeners' accepts, cancelled as they closed, still hold sockets bound to the session
    // contexts: let them finish while those contexts exist, not when the context that accepted
    // them is destroyed after these.
    io.restart();
    io.poll();
  } catch (const std::exception& e) {
    std::cerr << "keldrin-services: " << e.what() << "\n";
    return 1;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  options.settings_file = "config/settings/local.json";
  std::vector<std::string> rest;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    auto next = [&]() -> std::optional<std::string> {
      if (i + 1 >= argc) return std::nullopt;
      return std::string(argv[++i]);
    };
    if (!rest.empty()) {
      rest.push_back(arg);
    } else if (arg == "--help" || arg == "-h") {
      std::cout << kUsage;
      return 0;
    } else if (arg == "--settings" || arg == "--data" || arg == "--test-otp" ||
               arg == "--backend-port" || arg == "--video-port" || arg == "--analytics-port" ||
               arg == "--realtime-silence-ms" || arg == "--realtime-unjoined-ms") {
      const auto value = next();
      if (!value) {
        std::cerr << "keldrin-services: " << arg << " needs a value\n" << kUsage;
        return 2;
      }
      if (arg == "--settings") {
        options.settings_file = *value;
      } else if (arg == "--data") {
        options.data_dir = *value;
      } else if (arg == "--test-otp") {
        if (value->size() != 6 || value->find_first_not_of("0123456789") != std::string::npos) {
          std::cerr << "keldrin-services: --test-otp needs six digits\n";
          return 2;
        }
        options.test_otp = *value;
      } else if (arg == "--realtime-silence-ms" || arg == "--realtime-unjoined-ms") {
        const auto ms = parse_milliseconds(*value);
        if (!ms) {
          std::cerr << "keldrin-services: " << arg << " needs a positive number of milliseconds\n";
          return 2;
        }
        (arg == "--realtime-silence-ms" ? options.realtime_silence : options.realtime_unjoined) =
            *ms;
      } else {
        const auto port = parse_port(*value);
        if (!port) {
          std::cerr << "keldrin-services: " << arg << ": not a port: " << *value << "\n";
          return 2;
        }
        (arg == "--backend-port" ? options.backend_port
         : arg == "--video-port" ? options.video_port
                                 : options.analytics_port) = *port;
      }
    } else if (arg.starts_with("--")) {
      std::cerr << "keldrin-services: unknown option " << arg << "\n" << kUsage;
      return 2;
    } else {
      rest.push_back(arg);
    }
  }

  auto settings = keldrin::services::load_settings(options.settings_file);
  if (!settings) {
    std::cerr << "keldrin-services: " << settings.error() << "\n";
    return 2;
  }
  if (options.data_dir.empty()) options.data_dir = default_data_dir();
  std::error_code ec;
  std::filesystem::create_directories(options.data_dir, ec);
  if (ec) {
    std::cerr << "keldrin-services: cannot create " << options.data_dir << ": " << ec.message()
              << "\n";
    return 1;
  }
  auto db = keldrin::services::Database::open((options.data_dir / "keldrin.db").string());
  if (!db) {
    std::cerr << "keldrin-services: " << db.error() << "\n";
    return 1;
  }
  keldrin::services::ServiceContext ctx(std::move(options), std::move(settings).value(),
                                        std::move(db).value());
  for (auto module : keldrin::services::all_modules()) {
    if (auto st = module(ctx); !st) {
      std::cerr << "keldrin-services: " << st.error() << "\n";
      return 1;
    }
  }

  const std::string command = rest.empty() ? "serve" : rest.front();
  if (command == "serve") return serve(ctx);
  const auto it = ctx.commands.find(command);
  if (it == ctx.commands.end()) {
    std::cerr << "keldrin-services: unknown command " << command << "\n" << kUsage;
    return 2;
  }
  return it->second(ctx, std::vector<std::string>(rest.begin() + 1, rest.end()));
}
