#pragma once

// The stand-in for the video service: one-time upload addresses, processing into HLS and a
// poster with ffmpeg, processing status, and playback that needs a valid token in place of
// the video id.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "services/core/db.hpp"
#include "services/core/http.hpp"

namespace keldrin::services {

struct VideoSettings {
  std::filesystem::path data_dir;
  // Origins that the addresses handed out start with: uploads, and manifests and posters.
  // Asked at each use, since the port is known only once the service listens.
  std::function<std::string()> upload_origin;
  std::function<std::string()> delivery_origin;
  std::string token_key;  // the key of the playback tokens
  std::uint64_t max_upload_bytes = 4ull * 1024 * 1024 * 1024;
  // Uploads received at the same time; one more is refused until one of them ends.
  std::size_t max_concurrent_uploads = 8;
  std::string ffmpeg = "ffmpeg";
  std::string ffprobe = "ffprobe";
  // Jobs processed at once, and the threads and address space each ffmpeg run may take: a
  // frame at the largest size accepted needs some 2.4 GB with two threads.
  unsigned workers = 2;
  unsigned job_threads = 2;
  std::uint64_t job_memory = 3ull * 1024 * 1024 * 1024;
  // A video whose frames are larger on either side than what phones record, or that runs
  // longer than this, ends in "error" before anything is decoded.
  int max_frame_side = 4096;
  std::chrono::seconds max_duration{std::chrono::minutes(5)};
  std::chrono::milliseconds job_timeout{std::chrono::minutes(10)};
  std::chrono::seconds upload_window{std::chrono::hours(1)};
  // The pause before a finished job's outcome is written again, the database having refused it.
  std::chrono::milliseconds retry_pause{std::chrono::seconds(5)};
};

struct VideoState {
  std::string uid;
  std::string status;  // "pendingupload", "processing", "ready" or "error"
  std::string hls_url;
  std::string poster_url;
  bool final() const { return status == "ready" || status == "error"; }
};

// The videos' table.
Status migrate_video_schema(Database& db);

class VideoService {
 public:
  static Result<std::unique_ptr<VideoService>> open(Database& db, VideoSettings settings);

  // The addresses whose uploads are being received; shared with what each admission holds,
  // which may outlive the service on a connection still open.
  struct Receiving {
    std::mutex mutex;
    std::set<std::string> tickets;
  };
  ~VideoService();
  VideoService(const VideoService&) = delete;
  VideoService& operator=(const VideoService&) = delete;

  // A fresh video id with its one-time upload address: {"uploadURL", "uid"}.
  Result<nlohmann::json> mint_upload(const std::string& user_id);
  std::optional<VideoState> state(const std::string& uid);

  // Answers a request on the video service's port (uploads and playback).
  Response handle(const Request& request);

  // How the upload route spools its bodies into `dir`: an upload is let in only to an address
  // that is still open, one at a time per address and a bounded number at once, before a
  // byte of its body is read.
  Spool upload_spool(std::filesystem::path dir);

  // Blocks until no job is queued or running (tests and orderly shutdown).
  void wait_idle();

 private:
  VideoService(Database& db, VideoSettings settings);
  SpoolAdmission admit_upload(std::string_view target);
  Response receive_upload(const Request& request, std::string_view ticket);
  Response serve_playback(std::string_view token, std::string_view rest, std::string_view query);
  void enqueue(std::string uid);
  void work();
  void process(const std::string& uid);
  // Why a stored source is not processed, from what ffprobe reads of its header; nothing when
  // it may be.
  std::optional<std::string> refusal(const std::filesystem::path& dir);
  void set_status(const std::string& uid, std::string_view status);
  // Writes a finished job's status, again after a pause while the database refuses it.
  void record_outcome(const std::string& uid, std::string_view status);
  std::filesystem::path video_dir(const std::string& uid) const;

  Database& db_;
  VideoSettings settings_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::string> queue_;
  unsigned running_ = 0;
  std::atomic<bool> stopping_{false};
  std::vector<std::jthread> workers_;
  std::shared_ptr<Receiving> receiving_ = std::make_shared<Receiving>();
};

}  // namespace keldrin::services
