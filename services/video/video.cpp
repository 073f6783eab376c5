/*
 * Takes a video from a one-time upload address to playable HLS and a poster. The row's status
 * carries the job: mint_upload writes "pendingupload", receive_upload claims it as "receiving" and
 * then "processing", and a worker ends it as "ready" or "error". Request threads and workers meet
 * in a queue guarded by mutex_ and changed_, while receiving_ tracks the uploads now arriving.
 * Since the status is in the database, open can resume jobs that a stop interrupted. Playback is
 * served only for a valid token and a "ready" row.
 */
#include "services/video/video.hpp"

#include <charconv>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <regex>
#include <string>
#include <vector>

#include "services/core/boundary.hpp"
#include "services/core/clock.hpp"
#include "services/core/files.hpp"
#include "services/core/ids.hpp"
#include "services/core/json_read.hpp"
#include "services/core/jwt.hpp"
#include "services/core/log.hpp"
#include "services/core/multipart.hpp"
#include "services/core/stream_token.hpp"
#include "services/storage/image_render.hpp"
#include "services/video/process.hpp"

namespace keldrin::services {
namespace {

using nlohmann::json;

// mint_upload builds addresses with this prefix and handle and admit_upload cut it off again; the
// route registered for uploads has to match it.
constexpr std::string_view kUploadPrefix = "/upload/";
// serve_playback's file pattern spells this name and the poster's out again, so a change here
// needs one there.
constexpr std::string_view kManifestName = "video.m3u8";
constexpr std::string_view kPosterName = "thumbnail.jpg";
// The containers a phone or a desktop hands over as a video: QuickTime/MP4 and Matroska/WebM.
// Nothing else is opened, above all no playlist (HLS, concat) whose entries would make ffmpeg
// read other files or addresses.
constexpr std::string_view kVideoContainers = "mov,mp4,m4a,3gp,3g2,mj2,matroska,webm";
// How often a finished job's outcome is written before it is left for the next start.
constexpr int kOutcomeAttempts = 3;
// Reading a header takes a moment; one that takes longer than this is no video of ours.
constexpr std::chrono::seconds kProbeTimeout{60};

// An upload being received: its address stays taken, and it counts among the uploads at
// once, until the request has been answered.
class UploadSlot {
 public:
  // Expects the ticket to be in the set already: admit_upload inserts it under its own lock.
  // Sharing ownership of the set keeps it alive for a slot that outlasts the service.
  UploadSlot(std::shared_ptr<VideoService::Receiving> receiving, std::string ticket)
      : receiving_(std::move(receiving)), ticket_(std::move(ticket)) {}
  ~UploadSlot() {
    std::lock_guard lock(receiving_->mutex);
    receiving_->tickets.erase(ticket_);
  }
  // A copy would erase the ticket when it died, reopening the address while the first slot is
  // still receiving.
  UploadSlot(const UploadSlot&) = delete;
  UploadSlot& operator=(const UploadSlot&) = delete;

 private:
  std::shared_ptr<VideoService::Receiving> receiving_;
  std::string ticket_;
};

// The HTTP status is repeated as the error's code: a 404 gives {"success": false, "errors":
// [{"code": 404, "message": ...}]}.
Response video_error(http::status status, std::string_view message) {
  return json_reply(
      status,
      {{"success", false},
       {"errors", json::array({{{"code", static_cast<int>(status)}, {"message", message}}})}});
}

}  // namespace

VideoService::VideoService(Database& db, VideoSettings settings)
    : db_(db), settings_(std::move(settings)) {}

// Repairs the rows before any worker runs, so no live job can be mistaken for one left over from
// the last run. A database error comes back as a failed result, with no thread started.
Result<std::unique_ptr<VideoService>> VideoService::open(Database& db, VideoSettings settings) {
  std::error_code ec;
  std::filesystem::create_directories(settings.data_dir / "videos", ec);
  if (ec) return make_error("cannot create the video folder: " + ec.message());
  std::unique_ptr<VideoService> service(new VideoService(db, std::move(settings)));
  // Jobs cut short by a restart start again from their stored source; an upload cut short
  // left no complete source.
  std::vector<std::string> unfinished;
  try {
    auto conn = db.acquire();
    // Such a row lost its ticket when it was claimed, so the client cannot send the file again to
    // the same address; "error" closes it.
    conn->exec("UPDATE videos SET status = 'error' WHERE status = 'receiving'");
    for (const auto& row : conn->query("SELECT uid FROM videos WHERE status = 'processing'")) {
      unfinished.push_back(row.text("uid"));
    }
  } catch (const DbError& e) {
    return make_error(std::string("cannot read the video table: ") + e.what());
  }
  // A setting of 0 still gives one worker, or queued jobs would never run. The threads hold a bare
  // pointer to the service, which is sound because the destructor joins them before the members
  // go.
  for (unsigned i = 0; i < std::max(1u, service->settings_.workers); ++i) {
    service->workers_.emplace_back([raw = service.get()] { raw->work(); });
  }
  for (auto& uid : unfinished) service->enqueue(std::move(uid));
  return service;
}

VideoService::~VideoService() {
  {
    // The flag is set under the mutex even though it can be read without it: a worker that has
    // just found it false but is not yet asleep would otherwise miss the notification and block
    // the join.
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  workers_.clear();  // joins; running ffmpeg processes see the stop flag and are killed
}

// One folder per video: the uploaded "source", the poster, "probe.json" and "ffmpeg.log" lie
// directly in it, the manifest and segments under "hls".
std::filesystem::path VideoService::video_dir(const std::string& uid) const {
  return settings_.data_dir / "videos" / uid;
}

// The uid names the video for good, while the ticket only opens its upload. Both have the same
// 32-digit form, which is why is_video_uid can check tickets too.
Result<json> VideoService::mint_upload(const std::string& user_id) {
  const std::string uid = random_hex(16);
  const std::string ticket = random_hex(16);
  try {
    // The later checks ask for an expiry strictly greater than now: minted at second 1000 with a
    // window of 600, the address works through second 1599.
    db_.acquire()->exec(
        "INSERT INTO videos (uid, ticket, owner, status, upload_expires_at, created_at)"
        " VALUES (?, ?, ?, 'pendingupload', ?, ?)",
        {uid, ticket, user_id, epoch_seconds() + settings_.upload_window.count(), iso_now()});
  } catch (const DbError&) {
    return make_error("the upload address could not be recorded");
  }
  // The origin is asked for at each call, not stored, because the port actually bound may become
  // known only after the service was opened.
  return json{{"uploadURL", settings_.upload_origin() + std::string(kUploadPrefix) + ticket},
              {"uid", uid}};
}

// Gives nullopt both for a malformed uid and for one without a row, so callers answer the two
// alike.
std::optional<VideoState> VideoService::state(const std::string& uid) {
  if (!is_video_uid(uid)) return std::nullopt;
  const auto row = db_.acquire()->query_one("SELECT status FROM videos WHERE uid = ?", {uid});
  if (!row) return std::nullopt;
  const std::string status = row->text("status");
  // "receiving" is an internal step and is reported as "processing". The addresses stay empty
  // until the video is ready.
  VideoState state{uid, status == "receiving" ? "processing" : status, "", ""};
  if (status == "ready") {
    // The uid stands where serve_playback expects a token, so a player has to put a playback token
    // in its place before asking.
    state.hls_url =
        settings_.delivery_origin() + "/" + uid + "/manifest/" + std::string(kManifestName);
    state.poster_url =
        settings_.delivery_origin() + "/" + uid + "/thumbnails/" + std::string(kPosterName);
  }
  return state;
}

Response VideoService::handle(const Request& request) {
  const std::string_view path = request.target_path();
  const auto method = request.raw.method();
  if (path.starts_with(kUploadPrefix)) {
    if (method != http::verb::post) {
      return video_error(http::status::method_not_allowed, "uploads are POSTed");
    }
    return receive_upload(request, path.substr(kUploadPrefix.size()));
  }
  if (method != http::verb::get && method != http::verb::head) {
    return video_error(http::status::method_not_allowed, "playback is read-only");
  }
  // The search starts after the leading slash: "/abc/manifest/video.m3u8" splits into the token
  // "abc" and the rest "manifest/video.m3u8".
  const auto slash = path.find('/', 1);
  if (path.size() < 2 || slash == std::string_view::npos) {
    return video_error(http::status::not_found, "no such address");
  }
  return serve_playback(path.substr(1, slash - 1), path.substr(slash + 1), request.target_query());
}

// The spool's limit covers the whole body, so it lies 64 KiB above the video's own; receive_upload
// then holds the file field to the exact limit. The callback keeps a pointer to this service,
// which must outlive the spool.
Spool VideoService::upload_spool(std::filesystem::path dir) {
  // The form around the video adds a few hundred bytes.
  return Spool{std::move(dir), settings_.max_upload_bytes + 64 * 1024,
               [this](const http::request_header<>& header) {
                 return admit_upload({header.target().data(), header.target().size()});
               }};
}

// Decides from the request's header alone, before the body is stored. It returns either the
// refusal to send or a slot that holds the address while the upload lasts.
SpoolAdmission VideoService::admit_upload(std::string_view target) {
  const std::string_view path = target.substr(0, target.find('?'));
  // The min keeps substr within the path: "/up" yields an empty ticket instead of an exception,
  // and the prefix test below refuses it.
  const std::string ticket(path.substr(std::min(path.size(), kUploadPrefix.size())));
  if (!path.starts_with(kUploadPrefix) || !is_video_uid(ticket)) {
    return video_error(http::status::not_found, "unknown upload address");
  }
  try {
    // This only looks and does not claim, so an upload that breaks off on the way leaves its
    // address open for another try until it expires.
    if (!db_.acquire()->query_one("SELECT 1 FROM videos WHERE ticket = ? AND status ="
                                  " 'pendingupload' AND upload_expires_at > ?",
                                  {ticket, epoch_seconds()})) {
      return video_error(http::status::not_found,
                         "this upload address is unknown, used or expired");
    }
  } catch (const DbError& e) {
    log_line("video", std::string("cannot check an upload address: ") + e.what());
    return video_error(http::status::service_unavailable,
                       "the video service is busy; try the upload again shortly");
  }
  // Both tests and the insert share one lock; otherwise two requests could pass together and
  // exceed the limit or share a ticket.
  std::lock_guard lock(receiving_->mutex);
  if (receiving_->tickets.contains(ticket)) {
    return video_error(http::status::conflict, "this upload address is already receiving a video");
  }
  if (receiving_->tickets.size() >= settings_.max_concurrent_uploads) {
    auto busy = video_error(http::status::service_unavailable,
                            "too many uploads at once; try again shortly");
    busy.set(http::field::retry_after, "5");
    return busy;
  }
  receiving_->tickets.insert(ticket);
  // The caller sees an opaque pointer, but shared_ptr remembers the real type: dropping the last
  // reference runs UploadSlot's destructor and frees the place.
  return std::static_pointer_cast<void>(std::make_shared<UploadSlot>(receiving_, ticket));
}

// Checks the whole form before it claims the address, so a malformed or oversized upload does not
// use the ticket up. After the claim, a failure to store the file ends the video as "error".
Response VideoService::receive_upload(const Request& request, std::string_view ticket) {
  if (!is_video_uid(ticket)) {
    return video_error(http::status::not_found, "unknown upload address");
  }
  const auto boundary = multipart_boundary(request.header("content-type"));
  if (!boundary) {
    return video_error(http::status::bad_request,
                       "the upload must be multipart/form-data with a field \"file\"");
  }
  auto parts = parse_multipart(request.body(), *boundary);
  if (!parts.ok()) {
    return video_error(http::status::bad_request,
                       "the upload form cannot be read: " + parts.error());
  }
  const FormPart* file = nullptr;
  for (const auto& part : parts.value()) {
    // With several fields of this name the last one wins. The pointer reaches into `parts`, which
    // must stay unchanged until the file is written.
    if (part.name == "file") file = &part;
  }
  if (file == nullptr) {
    return video_error(http::status::bad_request, "the upload form has no field \"file\"");
  }
  if (file->data.size() > settings_.max_upload_bytes) {
    return video_error(http::status::payload_too_large, "the video is too large");
  }

  // Claim the address first, so that two uploads to it cannot both be taken.
  std::string uid;
  // Test and claim are one statement: a second request with the same ticket finds it NULL and gets
  // no row back.
  const auto claimed = db_.acquire()->query_one(
      "UPDATE videos SET ticket = NULL, status = 'receiving' WHERE ticket = ? AND"
      " status = 'pendingupload' AND upload_expires_at > ? RETURNING uid",
      {std::string(ticket), epoch_seconds()});
  if (claimed) uid = claimed->text("uid");
  if (uid.empty()) {
    return video_error(http::status::not_found, "this upload address is unknown, used or expired");
  }

  const auto dir = video_dir(uid);
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  // The source must be complete before the row says "processing", since open restarts every such
  // row from this file.
  if (ec || !write_whole_file(dir / "source", file->data)) {
    set_status(uid, "error");
    return video_error(http::status::internal_server_error, "the video could not be kept");
  }
  // The status goes first: once queued, a fast worker could record "ready" and then have it
  // overwritten by "processing".
  set_status(uid, "processing");
  enqueue(uid);
  return json_reply(http::status::ok, {{"success", true}, {"uid", uid}});
}

// The token is checked before anything else, so without one a caller learns nothing about which
// files or videos exist.
Response VideoService::serve_playback(std::string_view token, std::string_view rest,
                                      std::string_view query) {
  const auto uid = verify_stream_token(token, epoch_seconds(), settings_.token_key);
  if (!uid) {
    // Logged, as the hosted service's logs show it: a page should never ask without a token.
    log_line("video", "401 for /" + std::string(token) + "/" + std::string(rest) +
                          ": no valid playback token");
    return video_error(http::status::unauthorized,
                       "a valid, unexpired playback token is needed in place of the video id");
  }
  // The whole remainder must match, so no "..", extra slash or other file of the folder, such as
  // the source or the log, can be named.
  static const std::regex kFile(
      R"((manifest/(video\.m3u8|segment_\d{1,6}\.ts))|thumbnails/thumbnail\.jpg)");
  if (!std::regex_match(rest.begin(), rest.end(), kFile)) {
    return video_error(http::status::not_found, "no such file of this video");
  }
  // The files appear one by one while ffmpeg runs; waiting for "ready" keeps a half-written set
  // from being served.
  const auto current = state(*uid);
  if (!current || current->status != "ready") {
    return video_error(http::status::not_found, "this video is not ready");
  }
  // "manifest/segment_007.ts" becomes hls/segment_007.ts, while "thumbnails/thumbnail.jpg" is read
  // from the video's folder itself.
  const std::string name(rest.substr(rest.find('/') + 1));
  const auto bytes =
      read_whole_file(video_dir(*uid) / (rest.starts_with("manifest/") ? "hls" : "") / name);
  if (!bytes) return video_error(http::status::not_found, "no such file of this video");

  // A poster asked for at a size (`width`, `height`, as the hosted service takes them) is
  // cut to it, so a card does not download the full frame.
  if (name == kPosterName && !query.empty()) {
    auto options = parse_render_query(query);
    if (!options) return video_error(http::status::bad_request, options.error());
    // Overrides whatever format the query asked for; only its other options take effect.
    options.value().format = RenderFormat::kOrigin;
    auto rendered = render_image(*bytes, options.value());
    if (!rendered && rendered.error().busy) {
      auto busy = video_error(http::status::service_unavailable, rendered.error().message);
      busy.set(http::field::retry_after, "2");
      return busy;
    }
    if (!rendered) {
      return video_error(http::status::internal_server_error, rendered.error().message);
    }
    Response response{http::status::ok, 11};
    response.set(http::field::content_type, rendered.value().content_type);
    response.body() = std::move(rendered).value().bytes;
    return response;
  }

  // The router fills in the length (and leaves the body out of a HEAD reply).
  Response response{http::status::ok, 11};
  // The pattern above leaves three kinds of name, so what is neither a manifest nor a segment is
  // the poster.
  const bool manifest = name.ends_with(".m3u8");
  response.set(http::field::content_type, manifest                ? "application/vnd.apple.mpegurl"
                                          : name.ends_with(".ts") ? "video/mp2t"
                                                                  : "image/jpeg");
  response.body() = *bytes;
  return response;
}

// Overwrites the status whatever it was, so the order of calls is the callers' duty. A database
// failure is thrown as DbError, which record_outcome relies on for its retries.
void VideoService::set_status(const std::string& uid, std::string_view status) {
  db_.acquire()->exec("UPDATE videos SET status = ? WHERE uid = ?", {std::string(status), uid});
}

// Wakes everyone because workers and wait_idle sleep on the same condition; a single wake-up could
// reach a waiter that has no use for the job.
void VideoService::enqueue(std::string uid) {
  {
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(uid));
  }
  changed_.notify_all();
}

// Idle means nothing queued and nothing running. It also returns when the service stops, possibly
// with jobs still queued.
void VideoService::wait_idle() {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [this] { return (queue_.empty() && running_ == 0) || stopping_; });
}

void VideoService::work() {
  while (true) {
    std::string uid;
    {
      std::unique_lock lock(mutex_);
      changed_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
      // Stopping wins over waiting jobs: they are dropped from memory only, as their rows still
      // say "processing" and the next open queues them again.
      if (stopping_) return;
      uid = std::move(queue_.front());
      queue_.pop_front();
      // Counted under the same lock that took the job out, so wait_idle cannot see an empty queue
      // and no running job in between.
      ++running_;
    }
    // A job that throws fails alone: it is logged, and the worker goes on to the next one.
    contained(
        "video", "processing " + uid, [&] { process(uid); }, [] {});
    {
      std::lock_guard lock(mutex_);
      --running_;
    }
    // This is for wait_idle, whose condition may have come true with the count just lowered.
    changed_.notify_all();
  }
}

// Returns the reason to refuse the video, or nullopt to let it through. Only ffprobe's report is
// judged here, before process starts ffmpeg.
std::optional<std::string> VideoService::refusal(const std::filesystem::path& dir) {
  const auto probed = dir / "probe.json";
  // clang-format off
  const std::vector<std::string> probe = {
      settings_.ffprobe, "-hide_banner",
      "-loglevel", "error",
      "-threads", "1",
      "-protocol_whitelist", "file",
      "-format_whitelist", std::string(kVideoContainers),
      "-show_entries", "stream=width,height:format=duration",
      "-of", "json",
      "file:" + (dir / "source").string()};
  // clang-format on
  const ProgramRun run{dir / "ffmpeg.log", probed, kProbeTimeout, settings_.job_memory};
  // A stop of the service also kills the probe and comes back as a reason, so process looks at
  // stopping_ before it records an error.
  if (auto probed_ok = run_program(probe, run, stopping_); !probed_ok) {
    return "its header cannot be read: " + probed_ok.error();
  }
  const auto text = read_whole_file(probed);
  auto parsed = parse_json(text ? *text : "");
  if (!parsed) return "ffprobe gave no readable answer";
  const auto& info = parsed.value();

  // Every stream with a picture counts: ffmpeg may pick any of them (the poster takes the
  // largest).
  bool pictures = false;
  const auto streams = read_json_field<JsonArray>(info, "streams");
  for (const auto& stream : streams ? *streams.value() : nlohmann::json::array()) {
    const auto width = read_json_field<std::int64_t>(stream, "width");
    const auto height = read_json_field<std::int64_t>(stream, "height");
    // Audio and data streams state no frame size and are passed over; if no stream has both
    // numbers, the video is refused below.
    if (!width || !height) continue;
    pictures = true;
    // Each side is measured alone and the limit itself is allowed: with a limit of 4096, 4096 x
    // 2160 passes and 4097 x 100 does not.
    if (width.value() > settings_.max_frame_side || height.value() > settings_.max_frame_side) {
      return "its frames of " + std::to_string(width.value()) + " x " +
             std::to_string(height.value()) + " are larger than " +
             std::to_string(settings_.max_frame_side) + " on a side";
    }
  }
  if (!pictures) return "it holds no video stream";

  // A length the container does not state is left to the output's own limit (-t).
  std::string stated;
  if (const auto format = read_json_field<JsonObject>(info, "format")) {
    // ffprobe writes the duration as a JSON string such as "12.480000", hence the read as text and
    // the parse below.
    if (auto duration = read_json_field<std::string>(*format.value(), "duration")) {
      stated = std::move(duration).value();
    }
  }
  double seconds = 0;
  const auto [end, ec] = std::from_chars(stated.data(), stated.data() + stated.size(), seconds);
  // The length counts only if the whole text is a number; an empty or partly numeric one refuses
  // nothing. A video of exactly the maximum passes.
  if (ec == std::errc{} && end == stated.data() + stated.size() &&
      seconds > static_cast<double>(settings_.max_duration.count())) {
    return "it runs " + stated + " s, longer than " +
           std::to_string(settings_.max_duration.count()) + " s";
  }
  return std::nullopt;
}

// Can be run again from the start for the same uid, which resuming after a restart depends on: old
// segments are removed, and the probe's answer and the poster are overwritten.
void VideoService::process(const std::string& uid) {
  const auto dir = video_dir(uid);
  const auto source = dir / "source";
  const auto hls = dir / "hls";
  const auto log = dir / "ffmpeg.log";
  std::error_code ec;
  std::filesystem::remove_all(hls, ec);
  std::filesystem::create_directories(hls, ec);

  // Nothing is decoded before the header says the video is of a size and length a phone makes.
  if (const auto refused = refusal(dir)) {
    if (stopping_) return;
    log_line("video", uid + " is not processed: " + *refused);
    record_outcome(uid, "error");
    return;
  }

  // At least 1, because ffmpeg takes 0 as leave to choose the number itself. The count is given
  // before -i for decoding and again after it for encoding.
  const std::string threads = std::to_string(std::max(1u, settings_.job_threads));
  // Every file name is the server's own; ffmpeg gets them as separate arguments. It reads the
  // source as a local file of one of the video containers, and nothing else.
  const auto reading_source = [&](std::initializer_list<std::string> rest) {
    // clang-format off
    std::vector<std::string> args = {
        settings_.ffmpeg, "-nostdin", "-hide_banner",
        "-loglevel", "error",
        "-y",
        "-threads", threads,
        "-protocol_whitelist", "file",
        "-format_whitelist", std::string(kVideoContainers),
        "-i", "file:" + source.string(),
        "-threads", threads,
        "-filter_threads", threads};
    // clang-format on
    args.insert(args.end(), rest);
    return args;
  };
  // One option and its value per line.
  // clang-format off
  const auto to_hls = reading_source({
      "-map", "0:v:0",
      "-map", "0:a:0?",
      "-t", std::to_string(settings_.max_duration.count()),
      "-c:v", "libx264",
      "-preset", "veryfast",
      "-pix_fmt", "yuv420p",
      "-vf", "scale=trunc(iw/2)*2:trunc(ih/2)*2",
      "-c:a", "aac",
      "-b:a", "128k",
      "-f", "hls",
      "-hls_time", "4",
      "-hls_playlist_type", "vod",
      "-hls_segment_filename", (hls / "segment_%03d.ts").string(),
      (hls / kManifestName).string()});
  // At most 1280 wide and never enlarged; -2 derives an even height in proportion: 1920 x 1080
  // becomes 1280 x 720, and 640 x 360 stays as it is.
  const auto to_poster = reading_source({
      "-frames:v", "1",
      "-vf", "scale='min(1280,iw)':-2",
      "-q:v", "3",
      (dir / kPosterName).string()});
  // clang-format on

  const ProgramRun run{log, {}, settings_.job_timeout, settings_.job_memory};
  // The poster is tried only once the HLS run has succeeded, and both results must exist on disk
  // before the video counts as done.
  const bool done =
      run_program(to_hls, run, stopping_).ok() && run_program(to_poster, run, stopping_).ok() &&
      std::filesystem::exists(hls / kManifestName) && std::filesystem::exists(dir / kPosterName);
  if (stopping_) return;  // left "processing": taken up again at the next start
  record_outcome(uid, done ? "ready" : "error");
}

// Up to kOutcomeAttempts writes with a pause between them, so a passing database failure does not
// cost a finished job its result.
void VideoService::record_outcome(const std::string& uid, std::string_view status) {
  for (int attempt = 1; attempt <= kOutcomeAttempts; ++attempt) {
    try {
      set_status(uid, status);
      return;
    } catch (const DbError& e) {
      log_line("video", "cannot record " + uid + " as " + std::string(status) + " (attempt " +
                            std::to_string(attempt) + "): " + e.what());
    }
    // No pause after the last try, as nothing follows it: three attempts wait twice.
    if (attempt == kOutcomeAttempts) break;
    std::unique_lock lock(mutex_);
    // Notifications about new jobs wake this wait too, but the predicate sends it back to sleep
    // for the rest of the pause; only a stop ends it early, leaving the row "processing".
    if (changed_.wait_for(lock, settings_.retry_pause, [this] { return stopping_.load(); })) {
      return;
    }
  }
  log_line("video", uid + " stays \"processing\" until the next start takes it up again");
}

}  // namespace keldrin::services
