// The updater's commands as the page calls them, with the network and file work on
// worker threads and every answer and progress event handed back to the main thread.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>
#include <vector>

#include "keldrin/base/result.hpp"
#include "keldrin/updater/updater.hpp"

namespace keldrin::updater {

class UpdaterService {
 public:
  // Thread-safe: runs the task on the main thread's event loop.
  using PostToMain = std::function<void(std::function<void()>)>;
  // Both run on the main thread.
  using Done = std::function<void(Result<nlohmann::json>)>;
  using Progress = std::function<void(const nlohmann::json& event)>;

  UpdaterService(std::unique_ptr<Updater> updater, PostToMain post);
  // Abandons transfers under way and waits for the workers.
  ~UpdaterService();
  UpdaterService(const UpdaterService&) = delete;
  UpdaterService& operator=(const UpdaterService&) = delete;

  // Answers null, or {rid, currentVersion, version, date?, body?, rawJson}.
  void check(Done done);
  // Download (and verification) of the update with this rid; answers null. Progress gets
  // {"event": "Started" | "Progress" | "Finished", "data": ...}.
  void download(std::uint64_t rid, Progress progress, Done done);
  // Installs the downloaded update with this rid; answers null.
  void install(std::uint64_t rid, Done done);
  void download_and_install(std::uint64_t rid, Progress progress, Done done);

 private:
  struct Shared;
  void run(std::function<Result<nlohmann::json>()> work, Done done);

  std::shared_ptr<Shared> shared_;
  PostToMain post_;
  std::mutex workers_mutex_;
  std::vector<std::pair<std::thread, std::shared_ptr<std::atomic<bool>>>> workers_;
};

}  // namespace keldrin::updater
