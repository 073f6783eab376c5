/*
 * Runs the updater's operations on worker threads and posts their results to the main thread. A
 * check stores the update it finds under a new resource id; download and install take that id, and
 * install needs a finished download first. The workers share one Shared object, in which one mutex
 * guards the table of updates and another keeps installs and the start-up recovery apart.
 * Destruction cancels the updater and joins the workers.
 */
#include "keldrin/updater/service.hpp"

#include <atomic>

namespace keldrin::updater {

namespace {
using nlohmann::json;
}  // namespace

// Workers hold this by shared_ptr. `mutex` is held just for short table accesses, not during
// transfers or installs, so a long download does not block a check.
struct UpdaterService::Shared {
  struct Offered {
    Update update;
    std::shared_ptr<DownloadedUpdate> downloaded;
  };

  std::unique_ptr<Updater> updater;
  std::mutex mutex;
  std::map<std::uint64_t, Offered> offered;
  std::uint64_t next_rid = 1;
  // One install at a time: two swaps of the same tree must not interleave.
  std::mutex install_mutex;

  // Returns a copy, so the caller can go on using the update after the lock is released.
  Result<Update> update_of(std::uint64_t rid) {
    std::lock_guard lock(mutex);
    auto it = offered.find(rid);
    if (it == offered.end())
      return make_error("resource id " + std::to_string(rid) + " is invalid");
    return it->second.update;
  }

  Result<json> download(std::uint64_t rid, const PostToMain& post, const Progress& progress) {
    auto update = update_of(rid);
    if (!update) return make_error(update.error());
    // Observer callbacks run on the worker, so each event is posted to the main thread with its
    // own copy of `progress`.
    auto send = [&](json event) {
      if (progress) post([progress, event = std::move(event)] { progress(event); });
    };
    DownloadObserver observer{
        [&](std::optional<std::uint64_t> length) {
          send({{"event", "Started"},
                {"data", {{"contentLength", length ? json(*length) : json(nullptr)}}}});
        },
        [&](std::size_t chunk) {
          send({{"event", "Progress"}, {"data", {{"chunkLength", chunk}}}});
        },
        [&] {
          send({{"event", "Finished"}});
        }};
    auto downloaded = updater->download(update.value(), observer);
    if (!downloaded) return make_error(downloaded.error());
    std::lock_guard lock(mutex);
    // A repeated download replaces the earlier one, whose file is deleted once no running install
    // still holds it.
    offered[rid].downloaded = std::move(downloaded.value());
    return json(nullptr);
  }

  Result<json> install(std::uint64_t rid) {
    std::shared_ptr<DownloadedUpdate> downloaded;
    {
      std::lock_guard lock(mutex);
      auto it = offered.find(rid);
      if (it == offered.end()) {
        return make_error("resource id " + std::to_string(rid) + " is invalid");
      }
      // Copying the shared_ptr keeps the downloaded file in existence during the install, even if
      // another download replaces the entry meanwhile.
      downloaded = it->second.downloaded;
    }
    if (!downloaded) return make_error("The update has not been downloaded yet");
    std::lock_guard lock(install_mutex);
    if (auto status = updater->install(*downloaded); !status) return make_error(status.error());
    return json(nullptr);
  }
};

UpdaterService::UpdaterService(std::unique_ptr<Updater> updater, PostToMain post)
    : shared_(std::make_shared<Shared>()), post_(std::move(post)) {
  // Must be set before run, since the worker started there uses it at once.
  shared_->updater = std::move(updater);
  // What a killed run left behind is cleaned up at start, off the main thread.
  run(
      [shared = shared_]() -> Result<json> {
        std::lock_guard lock(shared->install_mutex);
        if (auto status = shared->updater->recover(); !status) return make_error(status.error());
        return json(nullptr);
      },
      [](Result<json>) {});
}

UpdaterService::~UpdaterService() {
  // Cancelling comes before the joins, which would otherwise wait for a running transfer to end by
  // itself.
  shared_->updater->cancel();
  std::lock_guard lock(workers_mutex_);
  for (auto& [thread, finished] : workers_) thread.join();
}

void UpdaterService::run(std::function<Result<json>()> work, Done done) {
  std::lock_guard lock(workers_mutex_);
  // Threads that have finished are joined as new ones start.
  std::erase_if(workers_, [](auto& worker) {
    // The flag is set as the worker's last step, so this join waits at most for the thread to
    // exit. Threads still at work are kept.
    if (!worker.second->load()) return false;
    worker.first.join();
    return true;
  });
  auto finished = std::make_shared<std::atomic<bool>>(false);
  workers_.emplace_back(
      [work = std::move(work), done = std::move(done), post = post_, finished] {
        auto result = work();
        // `done` is called inside the posted task, not here, so callers get their answer on the
        // main thread.
        post([done, result = std::move(result)]() mutable { done(std::move(result)); });
        *finished = true;
      },
      finished);
}

void UpdaterService::check(Done done) {
  run(
      [shared = shared_]() -> Result<json> {
        auto update = shared->updater->check();
        if (!update) return make_error(update.error());
        // No update is a success that answers null, and it uses up no resource id.
        if (!update.value()) return json(nullptr);
        const Update& u = *update.value();
        json answer = {{"currentVersion", u.current_version},
                       {"version", u.version.to_string()},
                       {"rawJson", u.raw_json}};
        if (u.date) answer["date"] = *u.date;
        if (u.body) answer["body"] = *u.body;
        // Taken only after the network work is over. The id is written to the answer before the
        // update is moved into the table, and ids are not reused, so a page's old id cannot come
        // to mean another update.
        std::lock_guard lock(shared->mutex);
        std::uint64_t rid = shared->next_rid++;
        answer["rid"] = rid;
        shared->offered.emplace(rid, Shared::Offered{std::move(*update.value()), nullptr});
        return answer;
      },
      std::move(done));
}

void UpdaterService::download(std::uint64_t rid, Progress progress, Done done) {
  run([shared = shared_, post = post_, rid,
       progress = std::move(progress)] { return shared->download(rid, post, progress); },
      std::move(done));
}

void UpdaterService::install(std::uint64_t rid, Done done) {
  run([shared = shared_, rid] { return shared->install(rid); }, std::move(done));
}

// Both steps run in one worker and give one answer; if the download fails, its error is returned
// and nothing is installed.
void UpdaterService::download_and_install(std::uint64_t rid, Progress progress, Done done) {
  run(
      [shared = shared_, post = post_, rid, progress = std::move(progress)]() -> Result<json> {
        auto downloaded = shared->download(rid, post, progress);
        if (!downloaded) return downloaded;
        return shared->install(rid);
      },
      std::move(done));
}

}  // namespace keldrin::updater
