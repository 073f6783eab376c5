// The video service on its own port, and the backend's two functions that mint upload
// addresses and report processing status.
#include "services/auth/caller.hpp"
#include "services/core/context.hpp"
#include "services/core/json_read.hpp"
#include "services/core/json_text.hpp"
#include "services/core/stream_token.hpp"
#include "services/moments/moments.hpp"
#include "services/video/video.hpp"

namespace keldrin::services {
namespace {

using nlohmann::json;

// Errors of the server functions, in the shape the client library's function calls read.
Response function_error(http::status status, std::string_view message) {
  return json_reply(status, {{"error", message}});
}

Response sign_in_first() {
  return function_error(http::status::unauthorized, "Sign in first");
}

// Puts a finished video's status and addresses into every media item that names it.
void record_final_state(ServiceContext& ctx, const VideoState& state) {
  auto conn = ctx.db->acquire();
  Transaction tx(*conn);
  // A video id is 32 hex digits, so matching its text inside the JSON is exact enough to
  // pick the candidate rows; the items themselves are compared field by field.
  const auto rows =
      conn->query("SELECT id, media FROM moments WHERE media LIKE ?", {"%" + state.uid + "%"});
  // Open editors of these moments follow their rows.
  std::vector<RowChange> changes;
  for (const auto& row : rows) {
    auto parsed = parse_json(row.text("media"));
    if (!parsed || !parsed.value().is_array()) continue;
    json& media = parsed.value();
    bool changed = false;
    for (auto& item : media) {
      // Items written by hand through the table may be anything; only a video item naming
      // this video by its id is changed.
      const auto type = read_json_field<std::string>(item, "type");
      const auto uid = read_json_field<std::string>(item, "video_uid");
      if (!type || type.value() != "video" || !uid || uid.value() != state.uid) continue;
      item["status"] = state.status;
      item["hls_url"] = state.hls_url;
      item["poster_url"] = state.poster_url;
      changed = true;
    }
    if (changed) {
      conn->exec("UPDATE moments SET media = ? WHERE id = ?", {media.dump(), row.text("id")});
      changes.push_back(moment_row_change(*conn, row.text("id"), "UPDATE"));
    }
  }
  tx.commit();
  for (const auto& change : changes) ctx.changes.publish(change);
}

// The origin the page reaches a port of ours at: the configured one while we listen on the
// configured port, else loopback with the port actually bound.
std::string origin_for(const std::string& configured, unsigned short configured_port,
                       unsigned short bound_port) {
  if (bound_port == 0 || bound_port == configured_port) return configured;
  return "http://127.0.0.1:" + std::to_string(bound_port);
}

}  // namespace

Status migrate_video_schema(Database& db) {
  // "IF NOT EXISTS": databases made before each module kept its own schema already hold it.
  return db.migrate("video", {R"sql(
-- ticket: the one-time upload address, cleared once used.
CREATE TABLE IF NOT EXISTS videos (
  uid TEXT PRIMARY KEY,
  ticket TEXT UNIQUE,
  owner TEXT NOT NULL,
  status TEXT NOT NULL,
  upload_expires_at INTEGER NOT NULL,
  created_at TEXT NOT NULL
);
)sql"});
}

Status register_video(ServiceContext& ctx) {
  if (auto migrated = migrate_video_schema(*ctx.db); !migrated) return migrated;
  const auto& data_dir = ctx.options.data_dir;
  VideoSettings video_settings;
  video_settings.data_dir = data_dir;
  video_settings.token_key = ctx.settings.jwt_secret;
  video_settings.upload_origin = [&ctx] {
    return origin_for(ctx.settings.video_domain, ctx.settings.video_port, ctx.video_port);
  };
  video_settings.delivery_origin = [&ctx] {
    return origin_for(ctx.settings.video_delivery_domain, ctx.settings.video_port, ctx.video_port);
  };
  auto video_opened = VideoService::open(*ctx.db, std::move(video_settings));
  if (!video_opened) return make_error(video_opened.error());
  std::shared_ptr<VideoService> video = std::move(video_opened).value();
  // Uploads go to a file as they arrive, refused once past the limit and let in only to an
  // open address. Files left by a process that died mid-upload go first.
  const auto spool_dir = data_dir / "videos";
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(spool_dir, ec)) {
    if (entry.path().filename().string().starts_with("incoming-")) {
      std::filesystem::remove(entry.path(), ec);
    }
  }
  ctx.video.add(
      http::verb::post, "/upload/:ticket",
      [video](Request& request) { return video->handle(request); }, video->upload_spool(spool_dir));
  // Playback: addresses that carry their own token, read by the page's player and its posters.
  ctx.video.add(http::verb::unknown, "/*",
                [video](Request& request) { return video->handle(request); },
                {.body_limit = 0, .json = false});

  ctx.backend.add(http::verb::post, "/functions/v1/cf-stream-upload-url",
                  [&ctx, video](Request& request) {
                    const auto user = signed_in_user(request, ctx);
                    if (!user) return sign_in_first();
                    auto minted = video->mint_upload(*user);
                    if (!minted) {
                      return function_error(http::status::internal_server_error, minted.error());
                    }
                    return json_reply(http::status::ok, minted.value());
                  },
                  {.admit = admit_signed_in(ctx, &sign_in_first)});
  ctx.backend.add(http::verb::post, "/functions/v1/cf-stream-status",
                  [&ctx, video](Request& request) {
                    if (!signed_in_user(request, ctx)) return sign_in_first();
                    auto body = json_body(request);
                    if (!body) return function_error(http::status::bad_request, body.error());
                    const auto read = read_json_field<std::string>(body.value(), "video_uid");
                    const std::string uid = read ? read.value() : "";
                    if (!is_video_uid(uid)) {
                      return function_error(http::status::bad_request,
                                            "video_uid must be 32 lower-case hexadecimal digits");
                    }
                    const auto state = video->state(uid);
                    if (!state) return function_error(http::status::not_found, "Video not found");
                    if (state->final()) record_final_state(ctx, *state);
                    return json_reply(http::status::ok, {{"status", state->status},
                                                         {"hls_url", state->hls_url},
                                                         {"poster_url", state->poster_url}});
                  },
                  {.admit = admit_signed_in(ctx, &sign_in_first)});

  return ok_status();
}

}  // namespace keldrin::services
