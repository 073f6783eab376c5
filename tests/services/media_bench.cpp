// Benchmarks of the media services: rendering a camera-sized photo for the carousel, and the
// realtime fan-out of one story change. Run by hand; figures are reported, not asserted.
#include <benchmark/benchmark.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <thread>

#include "services/core/clock.hpp"
#include "services/core/ids.hpp"
#include "services/storage/storage.hpp"
#include "support/realtime_server.hpp"
#include "support/test_db.hpp"
#include "support/test_images.hpp"

namespace keldrin::services {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

void BM_RenderCarouselPhoto(benchmark::State& state) {
  const auto dir = fs::temp_directory_path() / ("render-bench-" + random_hex(8));
  fs::create_directories(dir);
  {
    // The inner block closes the storage, and then the database it was opened on, before the
    // directory that holds their files is removed.
    auto db = testing::open_test_db(dir);
    auto storage = Storage::open(*db, {dir, kDefaultMaxObjectBytes}).value();
    const std::string user = "bench-user";
    const auto put = testing::raw_request(http::verb::post,
                                          "/storage/v1/object/moment-photos/" + user + "/p.jpg",
                                          testing::make_jpeg(4000, 3000), "image/jpeg");
    if (storage->handle(Request::parse(put), user)->result() != http::status::ok) {
      state.SkipWithError("upload failed");
      return;
    }
    // The upload is made as the user, while the render goes through the public path with no user.
    HttpRequest get{http::verb::get,
                    "/storage/v1/render/image/public/moment-photos/" + user +
                        "/p.jpg?width=616&height=449&quality=75&resize=cover&format=webp",
                    11};
    // Declared outside the loop so that the size from the last iteration can be reported as a
    // counter.
    std::size_t bytes = 0;
    for (auto _ : state) {
      // The same request is parsed anew in each iteration, so its parsing is part of the measured
      // time.
      auto response = storage->handle(Request::parse(get), std::nullopt);
      bytes = response->body().size();
      benchmark::DoNotOptimize(bytes);
    }
    state.counters["webp_bytes"] = static_cast<double>(bytes);
  }
  fs::remove_all(dir);
}
// Rates and iteration counts follow wall time; by default the library would count the CPU time of
// the main thread only.
BENCHMARK(BM_RenderCarouselPhoto)->Unit(benchmark::kMillisecond)->UseRealTime();

// A render whose output would be huge (a strip of one pixel asked at the viewer's width) is
// answered from the header alone.
void BM_RefuseOversizedRender(benchmark::State& state) {
  const auto dir = fs::temp_directory_path() / ("render-bench-" + random_hex(8));
  fs::create_directories(dir);
  {
    auto db = testing::open_test_db(dir);
    auto storage = Storage::open(*db, {dir, kDefaultMaxObjectBytes}).value();
    const std::string user = "bench-user";
    const auto put = testing::raw_request(
        http::verb::post, "/storage/v1/object/moment-photos/" + user + "/strip.png",
        testing::make_image(1, 5000, testing::ImageFormat::kPng), "image/png");
    if (storage->handle(Request::parse(put), user)->result() != http::status::ok) {
      state.SkipWithError("upload failed");
      return;
    }
    // At width 2000 with its proportions kept, the strip of 1 by 5000 would become 2000 by
    // 10,000,000 pixels.
    HttpRequest get{http::verb::get,
                    "/storage/v1/render/image/public/moment-photos/" + user +
                        "/strip.png?width=2000&format=origin",
                    11};
    for (auto _ : state) {
      auto response = storage->handle(Request::parse(get), std::nullopt);
      // Checked in each iteration, since the time of a render that went through would say nothing
      // about refusals. SkipWithError does not leave the loop by itself, hence the break.
      if (response->result() != http::status::unprocessable_entity) {
        state.SkipWithError("the render was not refused");
        break;
      }
    }
  }
  fs::remove_all(dir);
}
BENCHMARK(BM_RefuseOversizedRender)->Unit(benchmark::kMillisecond)->UseRealTime();

// Times one published change from the publish call until the reader threads have together counted
// a delivery for each subscriber. Every client has its own blocking reader thread, and the count
// they share is guarded by the mutex.
void BM_RealtimeFanOut(benchmark::State& state) {
  const int subscribers = static_cast<int>(state.range(0));
  realtime::Authority authority;
  // Whatever the token, the reader is accepted for an hour from now and may read everything, so
  // permission checks cost next to nothing here.
  authority.verify = [](std::string_view) -> std::optional<realtime::Identity> {
    return realtime::Identity{std::string("reader"), epoch_seconds() + 3600, std::nullopt};
  };
  authority.may_read = [](const std::optional<std::string>&, const std::string&) { return true; };
  authority.now = [] { return epoch_seconds(); };
  // The subscribers only listen: no bound on silence may close them while the bench runs.
  testing::RealtimeServer server(
      std::move(authority), 4,
      realtime::Bounds{.silence = std::chrono::hours(1), .unjoined = std::chrono::hours(1)});

  const std::string join = testing::join_frame("t");
  std::vector<std::unique_ptr<testing::FeedClient>> clients;
  for (int i = 0; i < subscribers; ++i) {
    clients.push_back(std::make_unique<testing::FeedClient>(server.port(), "key"));
    clients.back()->send(join);
    // Takes the first message after the join off the socket before the readers start; left there,
    // it would be counted as a delivery.
    clients.back()->receive();
  }

  std::mutex mutex;
  std::condition_variable arrived;
  long received = 0;
  // Declared after the mutex, the condition and the count, so the threads are joined before what
  // they use is destroyed.
  std::vector<std::jthread> readers;
  for (auto& client : clients) {
    // The client pointer is captured by value because the loop variable is gone by the time the
    // thread runs.
    readers.emplace_back([&, c = client.get()](std::stop_token stop) {
      while (!stop.stop_requested()) {
        try {
          c->receive();
        } catch (...) {
          return;
        }
        std::lock_guard lock(mutex);
        ++received;
        arrived.notify_all();
      }
    });
  }

  long expected = 0;
  for (auto _ : state) {
    // The count is never reset, so the target grows instead: with 100 subscribers the third
    // iteration waits for 300.
    expected += subscribers;
    const auto start = std::chrono::steady_clock::now();
    server.hub().publish({std::string(realtime::kDocumentTable), "m1", "UPDATE",
                          json{{"moment_id", "m1"},
                               {"text", "hello"},
                               {"attribution_ranges", json::array()},
                               {"version", 2}},
                          json::object(), "2026-01-01T00:00:00.000Z"});
    std::unique_lock lock(mutex);
    // Deliveries may all arrive before this wait begins. The predicate is tested first under the
    // lock, so an earlier notification is not missed.
    arrived.wait(lock, [&] { return received >= expected; });
    state.SetIterationTime(
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  // A stop request does not wake a reader blocked in receive(); shutting down its socket does, and
  // the exception ends the thread. The clear() below then joins the threads while the clients
  // still exist.
  for (auto& reader : readers) reader.request_stop();
  for (auto& client : clients) {
    boost::system::error_code ec;
    boost::beast::get_lowest_layer(client->stream())
        .socket()
        .shutdown(boost::asio::ip::tcp::socket::shutdown_both, ec);
  }
  readers.clear();
}
// The argument is the number of subscribers. Manual time makes the library use the durations
// passed to SetIterationTime.
BENCHMARK(BM_RealtimeFanOut)->Arg(100)->UseManualTime()->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace keldrin::services

// Defines main, so it has to stand outside the namespaces.
BENCHMARK_MAIN();
