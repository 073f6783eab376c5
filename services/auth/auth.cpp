/*
 * Turns a phone number and a short-lived code into an account with a session, then keeps that
 * session going with refresh tokens. handle_send_otp stores a digest of the code;
 * handle_verify_otp uses it up, finds or creates the account and calls issue_session; handle_token
 * later trades a refresh token for a new pair. All lasting state is in the database, and the steps
 * that read and then write share one Transaction, which must be committed on each path whose
 * changes should stay. Signing out deletes auth_sessions rows, which verify_token looks up for
 * users' access tokens.
 */
#include "services/auth/auth.hpp"

#include <sodium.h>

#include "services/core/clock.hpp"
#include "services/core/ids.hpp"
#include "services/core/log.hpp"
#include "services/core/signing.hpp"

namespace keldrin::services {
namespace {

// handle_verify_otp refuses a code once expires_at <= now: one sent at second 1000 works through
// 1599 and fails at 1600.
constexpr std::int64_t kCodeSeconds = 600;
// The fifth wrong guess deletes the code, so even the right one fails after that.
constexpr std::int64_t kMaxAttempts = 5;
constexpr std::int64_t kSendWindowSeconds = 600;
// Counted per phone number: the tenth send inside the window goes out, the eleventh is refused.
constexpr std::int64_t kMaxSendsPerWindow = 10;
// A refresh token used again this soon after its rotation is a retry of a lost reply, not theft.
constexpr std::int64_t kRefreshReuseSeconds = 10;

// Builds the user object that both /auth/v1/user and a new session return. The users table has no
// confirmation column, so both confirmation times repeat created_at. The phone loses its plus sign
// here ("+15550100123" becomes "15550100123"), while the phone claim signed in session_json keeps
// it.
nlohmann::json user_json(const Row& user) {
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

// The phone is part of the digest, so the same code gives different digests for two numbers.
// Sending and verifying must both come through here with the identical phone text, or no code
// would match.
std::string code_digest(const std::string& phone, const std::string& code) {
  return sha256_hex(phone + ":" + code);
}

Response otp_reply(http::status status, nlohmann::json body) {
  return json_reply(status, body);
}

// Adds a live token to the session: revoked_at is left null until handle_token rotates it. The
// plain token exists only in the return value, since the row holds its digest, so a lost token
// cannot be read back. The session row must already exist because session_id references it.
std::string new_refresh_token(Connection& conn, const std::string& session_id) {
  const std::string token = random_hex(24);
  conn.exec("INSERT INTO refresh_tokens(token_hash, session_id, created_at) VALUES(?, ?, ?)",
            {sha256_hex(token), session_id, epoch_seconds()});
  return token;
}

// Signs an access token and wraps it with the refresh token and the user's current row.
// verify_token depends on the claims iss, aud, sub, role, session_id and exp, so a change here
// needs a matching one there. With now at 1000, exp and expires_at are 4600 and expires_in is
// 3600.
nlohmann::json session_json(ServiceContext& ctx, Connection& conn, const std::string& user_id,
                            const std::string& session_id, const std::string& refresh_token) {
  const auto user = conn.query_one("SELECT * FROM users WHERE id = ?", {user_id});
  const auto now = epoch_seconds();
  const auto exp = now + kAccessTokenSeconds;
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

Response handle_user(ServiceContext& ctx, Request& req) {
  const auto caller = identify_caller(req, ctx);
  if (!caller) {
    // A signed-out session gets 403 and any other token failure 401. The two are told apart by
    // comparing the error text with kSessionNotFound, so that constant has to reach this point
    // unchanged.
    return caller.error() == kSessionNotFound
               ? auth_error(http::status::forbidden, "session_not_found", "Session not found")
               : auth_error(http::status::unauthorized, "bad_jwt",
                            "invalid JWT: " + caller.error());
  }
  // No token at all and the anonymous key both verify without an error, so they are turned away
  // here and not above.
  if (!caller.value().signed_in()) {
    return auth_error(http::status::unauthorized, "no_authorization",
                      "This endpoint requires a valid Bearer token");
  }
  // Borrowed after identify_caller has finished with its own connection, so the request does not
  // hold two at once.
  auto conn = ctx.db->acquire();
  const auto user = conn->query_one("SELECT * FROM users WHERE id = ?", {caller.value().user_id});
  if (!user) return auth_error(http::status::not_found, "user_not_found", "User not found");
  return json_reply(http::status::ok, user_json(*user));
}

// Rotates a refresh token: looks it up by digest, revokes the session's live tokens, adds a new
// one and signs a new access token, all in one transaction so that the old token is not revoked
// without its successor being stored.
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
  // The join drops tokens whose session is gone, so after a sign-out the answer is "not found".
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
  // A token revoked at second 1000 may still be traded at 1010, but at 1011 it ends the session. A
  // retry within the window goes on below and gets a new token of its own.
  if (!row->is_null("revoked_at") && now - row->integer("revoked_at") > kRefreshReuseSeconds) {
    // A rotated token came back long after its rotation: treat the session as stolen.
    conn->exec("DELETE FROM auth_sessions WHERE id = ?", {session_id});
    // This path answers with an error yet must commit, or the session it has just deleted would
    // live on.
    tx.commit();
    log_line("auth", "refresh token reused; session " + session_id + " revoked");
    return auth_error(http::status::bad_request, "refresh_token_already_used",
                      "Invalid Refresh Token: Already Used");
  }
  // Covers each live token of the session, not just the one presented: on a retry this retires the
  // token whose reply was lost. The IS NULL test keeps the first revocation time, so repeated
  // retries cannot stretch the reuse window. It must run before new_refresh_token, or the new
  // token would be revoked too.
  conn->exec("UPDATE refresh_tokens SET revoked_at = ? WHERE session_id = ? AND revoked_at IS NULL",
             {now, session_id});
  const auto fresh = new_refresh_token(*conn, session_id);
  auto reply = session_json(ctx, *conn, row->text("user_id"), session_id, fresh);
  tx.commit();
  return json_reply(http::status::ok, reply);
}

// Signs out by deleting session rows: "local" ends this session, "others" all of the user's but
// this one, "global" every one. Access tokens of a deleted session stop working before their
// expiry, because verify_token looks the session up. An unknown scope deletes nothing.
Response handle_logout(ServiceContext& ctx, Request& req) {
  const auto caller = identify_caller(req, ctx);
  if (!caller || !caller.value().signed_in()) {
    return auth_error(http::status::unauthorized, "session_not_found", "Session not found");
  }
  const auto scope = req.query_value("scope").value_or("global");
  auto conn = ctx.db->acquire();
  if (scope == "local") {
    conn->exec("DELETE FROM auth_sessions WHERE id = ?", {caller.value().session_id});
  } else if (scope == "others") {
    conn->exec("DELETE FROM auth_sessions WHERE user_id = ? AND id <> ?",
               {caller.value().user_id, caller.value().session_id});
  } else if (scope == "global") {
    conn->exec("DELETE FROM auth_sessions WHERE user_id = ?", {caller.value().user_id});
  } else {
    return auth_error(http::status::bad_request, "validation_failed", "unknown scope");
  }
  return empty_reply(http::status::no_content);
}

// Sign-in functions take the anonymous key (or any valid token) as bearer.
std::optional<Response> require_key(ServiceContext& ctx, Request& req) {
  const auto caller = identify_caller(req, ctx);
  // A request with no token is a successful result with Role::none, so testing for an error alone
  // would let it through.
  if (!caller || caller.value().role == Caller::Role::none) {
    return json_reply(http::status::unauthorized,
                      {{"success", false}, {"valid", false}, {"error", "Invalid or missing key"}});
  }
  return std::nullopt;
}

// Makes a new code for a phone number, within the limit on sends. Pruning, counting and recording
// the send share a transaction, so the limit is judged on the same data the new row joins.
Response handle_send_otp(ServiceContext& ctx, Request& req) {
  if (auto refused = require_key(ctx, req)) return *refused;
  const auto body = json_body(req);
  // An unreadable body, a missing phone and one that is not text all become "", which
  // is_valid_phone refuses, so a single reply covers them.
  const auto phone = body && body.value().contains("phone") && body.value()["phone"].is_string()
                         ? body.value()["phone"].get<std::string>()
                         : std::string();
  if (!is_valid_phone(phone)) {
    return otp_reply(http::status::bad_request,
                     {{"success", false}, {"error", "Please enter a valid phone number."}});
  }
  const auto now = epoch_seconds();
  auto conn = ctx.db->acquire();
  Transaction tx(*conn);
  // Prunes old sends of every number, not just this one, which keeps the table small and leaves
  // only rows inside the window to count. At second 1600 a send made at 1000 no longer counts.
  conn->exec("DELETE FROM otp_sends WHERE sent_at <= ?", {now - kSendWindowSeconds});
  // count(*) gives one row even when nothing matches, so the result is dereferenced without a
  // test.
  const auto sends =
      conn->query_one("SELECT count(*) AS n FROM otp_sends WHERE phone = ?", {phone})->integer("n");
  // A refused request adds no otp_sends row, so asking again while blocked does not lengthen the
  // wait.
  if (sends >= kMaxSendsPerWindow) {
    return otp_reply(
        http::status::too_many_requests,
        {{"success", false},
         {"error", "Too many codes requested. Please wait a few minutes and try again."}});
  }
  // The format pads with zeros, so a draw of 42 becomes "000042"; six digits and the terminator
  // fit the eight bytes. A fixed test_otp takes the place of the drawn code and must also be six
  // characters long, or handle_verify_otp rejects it.
  const std::string code = ctx.options.test_otp.value_or([] {
    char buf[8];
    std::snprintf(buf, sizeof buf, "%06u", randombytes_uniform(1000000));
    return std::string(buf);
  }());
  // Each number has one row, so a new code replaces the last one, which stops working, and the
  // expiry and the count of wrong guesses start over.
  conn->exec(
      "INSERT INTO otp_codes(phone, code_hash, expires_at, attempts) VALUES(?, ?, ?, 0) "
      "ON CONFLICT(phone) DO UPDATE SET code_hash = excluded.code_hash, "
      "expires_at = excluded.expires_at, attempts = 0",
      {phone, code_digest(phone, code), now + kCodeSeconds});
  conn->exec("INSERT INTO otp_sends(phone, sent_at) VALUES(?, ?)", {phone, now});
  // Committed before the code is logged, so whoever reads the line can use the code at once.
  tx.commit();
  // Texting stands in as the log: this line is how a local user learns the code.
  log_line("otp", "sign-in code for " + phone + ": " + code);
  return otp_reply(http::status::ok, {{"success", true}});
}

// Checks a code and signs its phone number in. Using up the code, creating the account and issuing
// the session are committed together; a wrong guess commits only its own count.
Response handle_verify_otp(ServiceContext& ctx, Request& req) {
  if (auto refused = require_key(ctx, req)) return *refused;
  const auto body = json_body(req);
  // Gives "" for a field that is missing or not text. An empty phone is refused at once, but an
  // empty code is counted as a wrong guess if a live code exists.
  auto field = [&](const char* name) {
    return body && body.value().contains(name) && body.value()[name].is_string()
               ? body.value()[name].get<std::string>()
               : std::string();
  };
  const auto phone = field("phone");
  const auto code = field("code");
  const auto invalid = [](http::status status, std::string message) {
    return otp_reply(status, {{"valid", false}, {"error", std::move(message)}});
  };
  if (!is_valid_phone(phone)) {
    return invalid(http::status::bad_request, "Please enter a valid phone number.");
  }
  auto conn = ctx.db->acquire();
  Transaction tx(*conn);
  const auto now = epoch_seconds();
  const auto otp = conn->query_one("SELECT * FROM otp_codes WHERE phone = ?", {phone});
  // A number that never asked for a code, one whose code was used or guessed at too often, and one
  // whose code ran out all get this same answer.
  if (!otp || otp->integer("expires_at") <= now) {
    return invalid(http::status::bad_request, "This code has expired. Please request a new one.");
  }
  const auto expected = otp->text("code_hash");
  const auto given = code_digest(phone, code);
  // Both digests come from code_digest and so have equal length, which the comparison needs
  // because it reads expected.size() bytes of each. sodium_memcmp takes the same time wherever the
  // first difference lies.
  if (code.size() != 6 || sodium_memcmp(expected.data(), given.data(), expected.size()) != 0) {
    // The stored count excludes this guess: 3 becomes 4 and is saved, 4 becomes 5 and the code is
    // deleted.
    const auto attempts = otp->integer("attempts") + 1;
    if (attempts >= kMaxAttempts) {
      conn->exec("DELETE FROM otp_codes WHERE phone = ?", {phone});
    } else {
      conn->exec("UPDATE otp_codes SET attempts = ? WHERE phone = ?", {attempts, phone});
    }
    // Without this commit the failed guess would not be counted, and the limit on attempts would
    // never be reached.
    tx.commit();
    return attempts >= kMaxAttempts
               ? invalid(http::status::too_many_requests,
                         "Too many attempts. Please request a new code.")
               : invalid(http::status::bad_request, "Invalid code. Please try again.");
  }
  // A code works once. Its removal is committed together with the new session further down.
  conn->exec("DELETE FROM otp_codes WHERE phone = ?", {phone});

  bool is_new_user = false;
  bool profile_recreated = false;
  std::string user_id;
  if (const auto user = conn->query_one("SELECT id FROM users WHERE phone = ?", {phone})) {
    user_id = user->text("id");
    // A known user may have lost the profile row. A blank one is made under the same id, and the
    // reply's profileRecreated flag tells the client.
    if (!conn->query_one("SELECT 1 FROM profiles WHERE id = ?", {user_id})) {
      const auto at = iso_now();
      conn->exec("INSERT INTO profiles(id, created_at, updated_at) VALUES(?, ?, ?)",
                 {user_id, at, at});
      profile_recreated = true;
    }
  } else {
    user_id = create_account(*conn, phone);
    is_new_user = true;
  }
  // A step that throws DbError does not stop the sign-in: later steps still run, and only the
  // first message is kept for claimError. Exceptions of other types leave the handler before the
  // commit.
  nlohmann::json claim_error = nullptr;
  for (const auto& step : ctx.sign_in_steps) {
    try {
      step(*conn, user_id, phone);
    } catch (const DbError& e) {
      if (claim_error.is_null()) claim_error = e.what();
    }
  }
  // Must come before issue_session, which reads the users row again for its reply; the other way
  // round, the client would see the previous sign-in time.
  conn->exec("UPDATE users SET last_sign_in_at = ? WHERE id = ?", {iso_now(), user_id});
  auto session = issue_session(ctx, *conn, user_id);
  tx.commit();
  return otp_reply(http::status::ok, {{"valid", true},
                                      {"session", session},
                                      {"isNewUser", is_new_user},
                                      {"profileRecreated", profile_recreated},
                                      {"claimError", claim_error}});
}

}  // namespace

// The length counts the plus sign, so 9 to 16 characters mean 8 to 15 digits. Testing it first
// also guarantees that phone[0] and phone[1] exist. The digit search starts at index 1 to skip the
// plus.
bool is_valid_phone(std::string_view phone) {
  if (phone.size() < 9 || phone.size() > 16 || phone[0] != '+' || phone[1] == '0') return false;
  return phone.find_first_not_of("0123456789", 1) == std::string_view::npos;
}

// The users row goes in first because profiles.id references it, and both rows share one
// timestamp. Call it inside a transaction, or a failed second insert could leave an account
// without a profile. The phone is not validated here, and one already in use breaks the UNIQUE
// constraint.
std::string create_account(Connection& conn, const std::string& phone) {
  const auto id = new_uuid();
  const auto at = iso_now();
  conn.exec("INSERT INTO users(id, phone, created_at, updated_at) VALUES(?, ?, ?, ?)",
            {id, phone, at, at});
  conn.exec("INSERT INTO profiles(id, created_at, updated_at) VALUES(?, ?, ?)", {id, at, at});
  return id;
}

// The session row has to precede its refresh token, which references it. Nothing is committed
// here: the tokens returned are worthless unless the caller commits.
nlohmann::json issue_session(ServiceContext& ctx, Connection& conn, const std::string& user_id) {
  const auto session_id = new_uuid();
  conn.exec("INSERT INTO auth_sessions(id, user_id, created_at) VALUES(?, ?, ?)",
            {session_id, user_id, iso_now()});
  const auto refresh = new_refresh_token(conn, session_id);
  return session_json(ctx, conn, user_id, session_id, refresh);
}

// Code above leans on these constraints: the ON CONFLICT(phone) upsert needs phone as the key of
// otp_codes, and deleting a session relies on the cascade to remove its refresh tokens. otp_sends
// has no key on purpose of counting, since one number has a row per send.
Status migrate_auth_schema(Database& db) {
  // Times are ISO 8601 text in UTC, expiry times seconds since the epoch. "IF NOT EXISTS":
  // databases made before each module kept its own schema already hold these tables.
  return db.migrate("auth", {R"sql(
CREATE TABLE IF NOT EXISTS users (
  id TEXT PRIMARY KEY,
  phone TEXT NOT NULL UNIQUE,
  created_at TEXT NOT NULL,
  updated_at TEXT NOT NULL,
  last_sign_in_at TEXT
);
CREATE TABLE IF NOT EXISTS auth_sessions (
  id TEXT PRIMARY KEY,
  user_id TEXT NOT NULL REFERENCES users(id) ON DELETE CASCADE,
  created_at TEXT NOT NULL
);
CREATE INDEX IF NOT EXISTS auth_sessions_user ON auth_sessions(user_id);
-- Refresh tokens are kept as SHA-256 digests only.
CREATE TABLE IF NOT EXISTS refresh_tokens (
  token_hash TEXT PRIMARY KEY,
  session_id TEXT NOT NULL REFERENCES auth_sessions(id) ON DELETE CASCADE,
  revoked_at INTEGER,
  created_at INTEGER NOT NULL
);
CREATE INDEX IF NOT EXISTS refresh_tokens_session ON refresh_tokens(session_id);
CREATE TABLE IF NOT EXISTS otp_codes (
  phone TEXT PRIMARY KEY,
  code_hash TEXT NOT NULL,
  expires_at INTEGER NOT NULL,
  attempts INTEGER NOT NULL DEFAULT 0
);
CREATE TABLE IF NOT EXISTS otp_sends (
  phone TEXT NOT NULL,
  sent_at INTEGER NOT NULL
);
CREATE INDEX IF NOT EXISTS otp_sends_phone ON otp_sends(phone, sent_at);

CREATE TABLE IF NOT EXISTS profiles (
  id TEXT PRIMARY KEY REFERENCES users(id) ON DELETE CASCADE,
  username TEXT,
  last_name TEXT,
  avatar_url TEXT,
  created_at TEXT NOT NULL,
  updated_at TEXT NOT NULL
);
)sql"});
}

// The schema comes first, and if it fails no route is added. The handlers capture ctx by
// reference, so it must outlive the router that holds them.
Status register_auth(ServiceContext& ctx) {
  if (auto migrated = migrate_auth_schema(*ctx.db); !migrated) return migrated;
  auto& r = ctx.backend;
  r.add(http::verb::get, "/auth/v1/health", [](Request&) {
    return json_reply(http::status::ok, {{"name", "keldrin-services"}, {"description", "auth"}});
  });
  r.add(http::verb::get, "/auth/v1/user", [&ctx](Request& req) { return handle_user(ctx, req); });
  r.add(http::verb::post, "/auth/v1/token",
        [&ctx](Request& req) { return handle_token(ctx, req); });
  r.add(http::verb::post, "/auth/v1/logout",
        [&ctx](Request& req) { return handle_logout(ctx, req); });
  r.add(http::verb::post, "/functions/v1/send-otp",
        [&ctx](Request& req) { return handle_send_otp(ctx, req); });
  r.add(http::verb::post, "/functions/v1/verify-otp",
        [&ctx](Request& req) { return handle_verify_otp(ctx, req); });
  return ok_status();
}

}  // namespace keldrin::services
