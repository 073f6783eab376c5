// Sessions: access tokens with their rotating refresh tokens, the signed-in user, sign-out.
#include "services/auth/auth.hpp"
#include "services/auth/caller.hpp"
#include "services/core/clock.hpp"
#include "services/core/ids.hpp"
#include "services/core/log.hpp"
#include "services/core/signing.hpp"

namespace keldrin::services {
namespace {

// A refresh token used again this soon after its rotation is a retry of a lost reply, not theft.
constexpr std::int64_t kRefreshReuseSeconds = 10;

// Errors of the /auth/v1 routes, in the shape the client library's auth reads.
Response auth_error(http::status status, std::string_view code, std::string_view message) {
  // The code and the message each go out under two names, which must keep equal values.
  auto res = json_reply(
      status, {{"code", code}, {"error_code", code}, {"msg", message}, {"message", message}});
  res.set("X-Supabase-Api-Version", "2024-01-01");
  return res;
}

// Needs a complete users row. No separate confirmation time is stored, so both confirmation fields
// repeat created_at.
nlohmann::json user_json(const Row& user) {
  // Numbers are stored with their plus sign but sent without it: "+12345678" goes out as
  // "12345678".
  const std::string phone = user.text("phone");
  return {{"id", user.text("id")},
          {"aud", "authenticated"},
          {"role", "authenticated"},
          {"email", ""},
          {"phone", phone.starts_with('+') ? phone.substr(1) : phone},
          {"phone_confirmed_at", user.text("created_at")},
          {"confirmed_at", user.text("created_at")},
          {"last_sign_in_at", user.is_null("last_sign_in_at")
                                  ? nlohmann::json(nullptr)
                                  : nlohmann::json(user.text("last_sign_in_at"))},
          {"app_metadata", {{"provider", "phone"}, {"providers", {"phone"}}}},
          {"user_metadata", nlohmann::json::object()},
          {"identities", nlohmann::json::array()},
          {"created_at", user.text("created_at")},
          {"updated_at", user.text("updated_at")},
          {"is_anonymous", false}};
}

// The plain token exists only in this return value, since the table keeps its digest. Leaving
// revoked_at null marks the token as live.
std::string new_refresh_token(Connection& conn, const std::string& session_id) {
  const std::string token = random_hex(24);
  conn.exec("INSERT INTO refresh_tokens(token_hash, session_id, created_at) VALUES(?, ?, ?)",
            {sha256_hex(token), session_id, epoch_seconds()});
  return token;
}

// Builds the reply for a session whose rows the caller has already written; it stores nothing
// itself. If the user is not found, the phone claim is empty and "user" is null.
nlohmann::json session_json(ServiceContext& ctx, Connection& conn, const std::string& user_id,
                            const std::string& session_id, const std::string& refresh_token) {
  const auto user = conn.query_one("SELECT * FROM users WHERE id = ?", {user_id});
  const auto now = epoch_seconds();
  // Computed once, so the expiry inside the token and the expires_at in the reply cannot differ.
  const auto exp = now + kAccessTokenSeconds;
  // identify_caller depends on these claims: it checks issuer, audience and role, then looks for
  // the auth_sessions row that matches session_id and sub.
  const std::string access = ctx.jwt.sign({{"iss", ctx.settings.jwt_issuer},
                                           {"sub", user_id},
                                           {"aud", ctx.settings.jwt_audience},
                                           {"role", "authenticated"},
                                           {"session_id", session_id},
                                           {"phone", user ? user->text("phone") : ""},
                                           {"iat", now},
                                           {"exp", exp}});
  return {{"access_token", access},
          {"token_type", "bearer"},
          {"expires_in", kAccessTokenSeconds},
          {"expires_at", exp},
          {"refresh_token", refresh_token},
          {"user", user ? user_json(*user) : nlohmann::json(nullptr)}};
}

// How the auth routes turn away a token that does not verify.
std::optional<Response> refuse_bad_token(const Result<Caller>& caller) {
  // A request with no token, or with the anonymous key, passes here, so handlers that need a user
  // must also check signed_in(). A vanished session gives 403, any other token error 401.
  if (caller) return std::nullopt;
  return caller.error() == kSessionNotFound
             ? auth_error(http::status::forbidden, "session_not_found", "Session not found")
             : auth_error(http::status::unauthorized, "bad_jwt", "invalid JWT: " + caller.error());
}

// Answers 401 where refuse_bad_token gives 403 for the same error code, because here the caller
// may have sent no token at all.
Response no_session() {
  return auth_error(http::status::unauthorized, "session_not_found", "Session not found");
}

Response handle_user(ServiceContext& ctx, Request& req) {
  const auto caller = identify_caller(req, ctx);
  if (auto refused = refuse_bad_token(caller)) return *refused;
  // The anonymous key verifies as a token but names no user, so it is turned away here.
  if (!caller.value().signed_in()) {
    return auth_error(http::status::unauthorized, "no_authorization",
                      "This endpoint requires a valid Bearer token");
  }
  auto conn = ctx.db->acquire();
  const auto user = conn->query_one("SELECT * FROM users WHERE id = ?", {caller.value().user_id});
  // The account can be deleted between the token check and this read.
  if (!user) return auth_error(http::status::not_found, "user_not_found", "User not found");
  return json_reply(http::status::ok, user_json(*user));
}

// Trades a refresh token for a new pair. The session keeps its id; the old token is marked revoked
// rather than deleted, so that a later reuse can be recognised.
Response handle_token(ServiceContext& ctx, Request& req) {
  if (req.query_value("grant_type").value_or("") != "refresh_token") {
    return auth_error(http::status::bad_request, "unsupported_grant_type",
                      "Only the refresh_token grant is supported");
  }
  const auto body = json_body(req);
  if (!body || !body.value().contains("refresh_token") ||
      !body.value()["refresh_token"].is_string()) {
    return auth_error(http::status::bad_request, "validation_failed", "refresh_token is required");
  }
  const auto token = body.value()["refresh_token"].get<std::string>();
  auto conn = ctx.db->acquire();
  Transaction tx(*conn);
  // The join supplies the user and requires the session to exist, so a token whose session was
  // signed out ends in the not-found answer below.
  const auto row = conn->query_one(
      "SELECT r.session_id, r.revoked_at, s.user_id FROM refresh_tokens r JOIN auth_sessions s ON "
      "s.id = r.session_id WHERE r.token_hash = ?",
      {sha256_hex(token)});
  if (!row) {
    return auth_error(http::status::bad_request, "refresh_token_not_found",
                      "Invalid Refresh Token: Refresh Token Not Found");
  }
  const auto session_id = row->text("session_id");
  const auto now = epoch_seconds();
  // With a token revoked at second 1000, reuse at 1010 still gets a fresh pair, while reuse at
  // 1011 ends the session. A live token has a null revoked_at and skips this.
  if (!row->is_null("revoked_at") && now - row->integer("revoked_at") > kRefreshReuseSeconds) {
    // A rotated token came back long after its rotation: treat the session as stolen.
    conn->exec("DELETE FROM auth_sessions WHERE id = ?", {session_id});
    // The deletion must be committed although the request fails, or the session would live on.
    tx.commit();
    log_line("auth", "refresh token reused; session " + session_id + " revoked");
    return auth_error(http::status::bad_request, "refresh_token_already_used",
                      "Invalid Refresh Token: Already Used");
  }
  // Revokes every live token of the session, not just the one presented: on a retry, that includes
  // the token from the lost reply. The IS NULL condition keeps the first revocation time, so
  // retries cannot stretch the reuse window.
  conn->exec("UPDATE refresh_tokens SET revoked_at = ? WHERE session_id = ? AND revoked_at IS NULL",
             {now, session_id});
  // Must follow the update above, which would otherwise revoke the new token as well.
  const auto fresh = new_refresh_token(*conn, session_id);
  auto reply = session_json(ctx, *conn, row->text("user_id"), session_id, fresh);
  // Committed before the reply is returned, so the client never receives a refresh token that was
  // not stored.
  tx.commit();
  return json_reply(http::status::ok, reply);
}

// Signs out by deleting session rows. The refresh tokens go with them through ON DELETE CASCADE,
// and identify_caller refuses the access tokens from then on, even before they expire.
Response handle_logout(ServiceContext& ctx, Request& req) {
  const auto caller = identify_caller(req, ctx);
  if (!caller || !caller.value().signed_in()) return no_session();
  // Without a scope, every session of the user ends, not only the current one.
  const auto scope = req.query_value("scope").value_or("global");
  auto conn = ctx.db->acquire();
  if (scope == "local") {
    conn->exec("DELETE FROM auth_sessions WHERE id = ?", {caller.value().session_id});
  } else if (scope == "others") {
    // Keeps the session that made the request and ends the user's other ones.
    conn->exec("DELETE FROM auth_sessions WHERE user_id = ? AND id <> ?",
               {caller.value().user_id, caller.value().session_id});
  } else if (scope == "global") {
    conn->exec("DELETE FROM auth_sessions WHERE user_id = ?", {caller.value().user_id});
  } else {
    // An unknown scope deletes nothing, so the caller stays signed in.
    return auth_error(http::status::bad_request, "validation_failed", "unknown scope");
  }
  return empty_reply(http::status::no_content);
}

}  // namespace

// Works on the caller's connection and leaves the commit to the caller. The session row goes in
// before the refresh token that refers to it.
nlohmann::json issue_session(ServiceContext& ctx, Connection& conn, const std::string& user_id) {
  const auto session_id = new_uuid();
  conn.exec("INSERT INTO auth_sessions(id, user_id, created_at) VALUES(?, ?, ?)",
            {session_id, user_id, iso_now()});
  const auto refresh = new_refresh_token(conn, session_id);
  return session_json(ctx, conn, user_id, session_id, refresh);
}

// The handlers hold ctx by reference, so it must outlive the routes. Logout is the one route here
// that admits only signed-in callers; the other two refuse just tokens that do not verify.
void add_session_routes(ServiceContext& ctx) {
  auto& r = ctx.backend;
  r.add(http::verb::get, "/auth/v1/user", [&ctx](Request& req) { return handle_user(ctx, req); },
        {.admit = admit_callers(ctx, &refuse_bad_token), .body_limit = 0});
  r.add(http::verb::post, "/auth/v1/token", [&ctx](Request& req) { return handle_token(ctx, req); },
        {.admit = admit_callers(ctx, &refuse_bad_token)});
  r.add(http::verb::post, "/auth/v1/logout",
        [&ctx](Request& req) { return handle_logout(ctx, req); },
        {.admit = admit_signed_in(ctx, &no_session)});
}

}  // namespace keldrin::services
