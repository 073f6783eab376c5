// Wires storage, the realtime feed, the video service and usage capture into keldrin-services:
// their routes on the three ports, the story feed on the change bus, the video functions and
// the `events` command.
#include <iostream>

#include "services/analytics/analytics.hpp"
#include "services/core/clock.hpp"
#include "services/core/context.hpp"
#include "services/core/stream_token.hpp"
#include "services/moments/access.hpp"
#include "services/realtime/hub.hpp"
#include "services/storage/storage.hpp"
#include "services/video/media_schema.hpp"
#include "services/video/video.hpp"

namespace keldrin::services {
namespace {

using nlohmann::json;

// The identity behind a token (a user's access token or the anonymous key), as the feed
// needs it: the user, if any, and when the token runs out.
std::optional<realtime::Identity> identity_of(ServiceContext& ctx, std::string_view token) {
  auto claims = ctx.jwt.verify(token, epoch_seconds());
  if (!claims || !claims.value().contains("exp") || !claims.value()["exp"].is_number_integer()) {
    return std::nullopt;
  }
  HttpRequest carrier;
  carrier.set(http::field::authorization, "Bearer " + std::string(token));
  Request request{carrier, {}, {}, {}};
  auto caller = identify_caller(request, ctx);
  if (!caller || caller.value().role == Caller::Role::none) return std::nullopt;
  realtime::Identity identity;
  if (caller.value().signed_in()) identity.user_id = caller.value().user_id;
  identity.expires_at = claims.value()["exp"].get<std::int64_t>();
  return identity;
}

std::optional<std::string> signed_in_user(Request& request, ServiceContext& ctx) {
  auto caller = identify_caller(request, ctx);
  if (!caller || !caller.value().signed_in()) return std::nullopt;
  return caller.value().user_id;
}

// Puts a finished video's status and addresses into every media item that names it.
void record_final_state(ServiceContext& ctx, const VideoState& state) {
  auto conn = ctx.db->acquire();
  Transaction tx(*conn);
  // A video id is 32 hex digits, so matching its text inside the JSON is exact enough to
  // pick the candidate rows; the items themselves are compared field by field.
  const auto rows =
      conn->query("SELECT id, media FROM moments WHERE media LIKE ?", {"%" + state.uid + "%"});
  for (const auto& row : rows) {
    json media = json::parse(row.text("media"), nullptr, false);
    if (!media.is_array()) continue;
    bool changed = false;
    for (auto& item : media) {
      if (!item.is_object() || item.value("type", "") != "video" ||
          item.value("video_uid", "") != state.uid) {
        continue;
      }
      item["status"] = state.status;
      item["hls_url"] = state.hls_url;
      item["poster_url"] = state.poster_url;
      changed = true;
    }
    if (changed) {
      conn->exec("UPDATE moments SET media = ? WHERE id = ?", {media.dump(), row.text("id")});
    }
  }
  tx.commit();
}

// The origin the page reaches a port of ours at: the configured one while we listen on the
// configured port, else loopback with the port actually bound.
std::string origin_for(const std::string& configured, unsigned short configured_port,
                       unsigned short bound_port) {
  if (bound_port == 0 || bound_port == configured_port) return configured;
  return "http://127.0.0.1:" + std::to_string(bound_port);
}

}  // namespace

Status register_media(ServiceContext& ctx) {
  if (auto migrated = migrate_media_schema(*ctx.db); !migrated) return migrated;
  const auto& data_dir = ctx.options.data_dir;

  auto storage_opened = Storage::open(*ctx.db, {data_dir, kDefaultMaxObjectBytes});
  if (!storage_opened) return make_error(storage_opened.error());
  std::shared_ptr<Storage> storage = std::move(storage_opened).value();
  ctx.backend.add(http::verb::unknown, "/storage/v1/*", [&ctx, storage](Request& request) {
    const auto user = signed_in_user(request, ctx);
    auto response = storage->handle(request, user);
    return response ? std::move(*response)
                    : json_reply(http::status::not_found, {{"message", "not found"}});
  });

  realtime::Authority authority;
  authority.verify = [&ctx](std::string_view token) { return identity_of(ctx, token); };
  authority.may_read = [&ctx](const std::optional<std::string>& user,
                              const std::string& moment_id) {
    auto conn = ctx.db->acquire();
    return may_read(moment_access(*conn, user, moment_id));
  };
  authority.now = [] { return epoch_seconds(); };
  auto hub = std::make_shared<realtime::Hub>(std::move(authority));
  ctx.backend.add_upgrade(std::string(realtime::kSocketPath),
                          [hub](boost::asio::ip::tcp::socket socket, HttpRequest request,
                                std::map<std::string, std::string>) {
                            hub->accept(std::move(socket), std::move(request));
                          });
  ctx.changes.subscribe([hub](const RowChange& change) {
    if (change.table != realtime::kDocumentTable) return;
    const json& row = change.record.empty() ? change.old_record : change.record;
    hub->publish({row.value("moment_id", ""), change.type, change.record, change.old_record,
                  change.commit_timestamp});
  });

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
  ctx.video.add(http::verb::unknown, "/*",
                [video](Request& request) { return video->handle(request); });

  ctx.backend.add(http::verb::post, "/functions/v1/cf-stream-upload-url",
                  [&ctx, video](Request& request) {
                    const auto user = signed_in_user(request, ctx);
                    if (!user) return function_error(http::status::unauthorized, "Sign in first");
                    auto minted = video->mint_upload(*user);
                    if (!minted) {
                      return function_error(http::status::internal_server_error, minted.error());
                    }
                    return json_reply(http::status::ok, minted.value());
                  });
  ctx.backend.add(http::verb::post, "/functions/v1/cf-stream-status",
                  [&ctx, video](Request& request) {
                    if (!signed_in_user(request, ctx)) {
                      return function_error(http::status::unauthorized, "Sign in first");
                    }
                    auto body = json_body(request);
                    if (!body) return function_error(http::status::bad_request, body.error());
                    const std::string uid = body.value().value("video_uid", "");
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
                  });

  auto analytics_opened = Analytics::open(*ctx.db, ctx.settings.analytics_key);
  if (!analytics_opened) return make_error(analytics_opened.error());
  std::shared_ptr<Analytics> analytics = std::move(analytics_opened).value();
  ctx.analytics.add(http::verb::unknown, "/*",
                    [analytics](Request& request) { return analytics->handle(request); });
  ctx.commands["events"] = [analytics](ServiceContext&, const std::vector<std::string>&) {
    analytics->list(std::cout);
    return 0;
  };
  return ok_status();
}

}  // namespace keldrin::services
