// The server functions under /functions/v1/<name> (sign-in's two live in auth.cpp).
#include "services/auth/caller.hpp"
#include "services/core/clock.hpp"
#include "services/core/ids.hpp"
#include "services/core/json_text.hpp"
#include "services/core/stream_token.hpp"
#include "services/moments/access.hpp"
#include "services/moments/moments.hpp"
#include "services/rest/rest.hpp"

namespace keldrin::services {
namespace {

using nlohmann::json;

// Errors of the server functions, in the shape the client library's function calls read.
Response function_error(http::status status, std::string_view message) {
  return json_reply(status, {{"error", message}});
}

// Used by both the route's admission check and its handler, so a refusal reads the same from
// either.
Response sign_in_first() {
  return function_error(http::status::unauthorized, "Sign in first");
}

// Built for one request after sign-in and body have been checked, which is why the functions use
// `caller.user_id` without testing it again.
struct Call {
  ServiceContext& ctx;
  Caller caller;
  json body;
};

// Treats a missing field, one of another type and an empty text alike. find() on a body that is no
// object returns end(), so an array gives nullopt too.
std::optional<std::string> text_field(const json& body, const char* name) {
  const auto it = body.find(name);
  if (it == body.end() || !it->is_string() || it->get<std::string>().empty()) return std::nullopt;
  return it->get<std::string>();
}

// Copies a moment for anyone who may read it, not just its owner; the copy belongs to the caller.
Response duplicate_moment(Call& c) {
  const auto moment_id = text_field(c.body, "moment_id");
  if (!moment_id) return function_error(http::status::bad_request, "moment_id is required");
  auto conn = c.ctx.db->acquire();
  // The three inserts share one transaction, so a failure part way leaves no copy that lacks its
  // text or its budget.
  Transaction tx(*conn);
  if (!may_read(moment_access(*conn, c.caller.user_id, *moment_id))) {
    return function_error(http::status::not_found, "Moment not found");
  }
  const auto copy_id = new_uuid();
  const auto now = iso_now();
  // The copy starts private and unarchived whatever the source was, and both its times are `now`.
  conn->exec(
      "INSERT INTO moments(id, user_id, title, body, photo_url, photo_urls, media, tags, "
      "is_public, is_archived, created_at, updated_at, text_variant, blocks) "
      "SELECT ?1, ?2, title, body, photo_url, photo_urls, media, tags, 0, 0, ?3, ?3, "
      "text_variant, blocks FROM moments WHERE id = ?4",
      {copy_id, c.caller.user_id, now, *moment_id});
  // The version starts again at 1. A source without a document selects no row, so the copy gets
  // none either; the budget below works the same way.
  conn->exec(
      "INSERT INTO moment_text_documents(moment_id, text, attribution_ranges, version, "
      "updated_at) SELECT ?1, text, attribution_ranges, 1, ?2 FROM moment_text_documents WHERE "
      "moment_id = ?3",
      {copy_id, now, *moment_id});
  // The copy carries on from the bytes the source had used and does not start at zero.
  conn->exec(
      "INSERT INTO moment_upload_budgets(moment_id, used_bytes) SELECT ?1, used_bytes FROM "
      "moment_upload_budgets WHERE moment_id = ?2",
      {copy_id, *moment_id});
  const auto row = conn->query_one("SELECT * FROM moments WHERE id = ?", {copy_id});
  tx.commit();
  return json_reply(http::status::ok,
                    {{"moment", row_json(*find_table(moment_tables(), "moments"), *row)}});
}

Response cleanup_moment_media(Call& c) {
  const auto moment_id = text_field(c.body, "moment_id");
  if (!moment_id) return function_error(http::status::bad_request, "moment_id is required");
  auto conn = c.ctx.db->acquire();
  // Stricter than duplicate_moment: readers and collaborators are refused too, with the same
  // answer as for an unknown moment.
  if (moment_access(*conn, c.caller.user_id, *moment_id) != MomentAccess::owner) {
    return function_error(http::status::not_found, "Moment not found");
  }
  // Stored objects may be shared with copies made by duplicate-moment, so they stay; what
  // belongs to this moment alone is its budget row.
  conn->exec("DELETE FROM moment_upload_budgets WHERE moment_id = ?", {*moment_id});
  return json_reply(http::status::ok, {{"success", true}});
}

constexpr std::size_t kMaxSignBatch = 200;

// Makes tokens for the videos in those listed moments that the caller may read. Unknown or
// unreadable moments add nothing and cause no error, so a caller has to expect missing videos; an
// empty list gives empty `tokens`.
Response stream_sign(Call& c) {
  const auto ids = c.body.find("moment_ids");
  if (ids == c.body.end() || !ids->is_array() ||
      !std::all_of(ids->begin(), ids->end(), [](const json& v) { return v.is_string(); })) {
    return function_error(http::status::bad_request, "moment_ids must be a list of moment ids");
  }
  if (ids->size() > kMaxSignBatch) {
    return function_error(http::status::bad_request, "at most 200 moment_ids per request");
  }
  // One expiry serves the whole batch, so the reply needs to name it just once.
  const auto expires_at =
      epoch_seconds() +
      std::chrono::duration_cast<std::chrono::seconds>(kStreamTokenLifetime).count();
  // Keyed by video id, so a video that appears in two moments is listed once.
  json tokens = json::object();
  auto conn = c.ctx.db->acquire();
  // The ids are bound as one JSON text and unpacked by json_each, so the SQL stays the same for
  // any number of them. IN returns a moment once even when its id is repeated.
  const auto rows = conn->query(
      "SELECT t.media FROM moments t WHERE t.id IN (SELECT value FROM json_each(?2)) AND " +
          moment_readable_sql("t"),
      {c.caller.user_id, ids->dump()});
  for (const auto& row : rows) {
    const auto media = parse_json(row.text("media"));
    // A media list that does not parse skips its own moment; the others are still signed.
    if (!media || !media.value().is_array()) continue;
    for (const auto& item : media.value()) {
      // Items written by hand through the table may be anything; those that are no video
      // with a video id are passed over.
      if (media_type(item) != "video") continue;
      const auto uid = media_key(item);
      if (!is_video_uid(uid)) continue;
      // The video service checks these with the same secret.
      tokens[uid] = make_stream_token(uid, expires_at, c.ctx.settings.jwt_secret);
    }
  }
  return json_reply(http::status::ok, {{"tokens", tokens}, {"expires_at", iso_time(expires_at)}});
}

// Face detection and search indexing run in the hosted product only; here they are accepted
// and do nothing.
Response accept_only(Call& c) {
  const auto moment_id = text_field(c.body, "moment_id");
  if (!moment_id) return function_error(http::status::bad_request, "moment_id is required");
  return json_reply(http::status::ok, {{"accepted", true}});
}

using Function = Response (*)(Call&);

// Wraps `f` in the steps shared by these functions: sign-in, body parsing and the handling of
// database errors. The handler keeps a reference to `ctx`, which therefore has to outlive the
// route.
void add_function(ServiceContext& ctx, const std::string& name, Function f) {
  ctx.backend.add(http::verb::post, "/functions/v1/" + name,
                  [&ctx, f](Request& req) {
                    const auto caller = identify_caller(req, ctx);
                    // Tested before the body is parsed, so a caller who is not signed in gets 401
                    // even for broken JSON.
                    if (!caller || !caller.value().signed_in()) return sign_in_first();
                    auto body = json_body(req);
                    if (!body) return function_error(http::status::bad_request, body.error());
                    Call call{ctx, caller.value(), std::move(body).value()};
                    try {
                      return f(call);
                    } catch (const DbError& e) {
                      // A moment's congestion (a busy pool, a request past its time) is
                      // answered 503 by the router, worth trying again.
                      if (e.is_busy()) throw;
                      // The reply carries a fixed text; the exception's own message is not passed
                      // on.
                      return function_error(http::status::internal_server_error, "database error");
                    }
                  },
                  {.admit = admit_signed_in(ctx, &sign_in_first)});
}

}  // namespace

void add_moment_functions(ServiceContext& ctx) {
  add_function(ctx, "duplicate-moment", &duplicate_moment);
  add_function(ctx, "cleanup-moment-media", &cleanup_moment_media);
  add_function(ctx, "stream-sign", &stream_sign);
  // Both names check just that `moment_id` is given. No moment is looked up, so an unknown id is
  // accepted as well.
  add_function(ctx, "detect-photo-faces", &accept_only);
  add_function(ctx, "index-media", &accept_only);
}

}  // namespace keldrin::services
