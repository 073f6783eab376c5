// Sign-in by texted code: the two server functions that send and check a code, and the
// accounts a first sign-in creates.
#include <sodium.h>

#include "services/auth/auth.hpp"
#include "services/auth/caller.hpp"
#include "services/core/clock.hpp"
#include "services/core/ids.hpp"
#include "services/core/log.hpp"
#include "services/core/signing.hpp"

namespace keldrin::services {
namespace {

// A code counts while expires_at is greater than now: one sent at second 1000 works through 1599
// and is refused from 1600 on.
constexpr std::int64_t kCodeSeconds = 600;
// Four wrong guesses are answered with "Invalid code"; the fifth deletes the code, so the person
// must request another.
constexpr std::int64_t kMaxAttempts = 5;
constexpr std::int64_t kSendWindowSeconds = 600;
constexpr std::int64_t kMaxSendsPerWindow = 10;

// Hashing the number with the code ties a digest to one phone. Sending and checking must build the
// same string, or no code would ever match.
std::string code_digest(const std::string& phone, const std::string& code) {
  return sha256_hex(phone + ":" + code);
}

Response otp_reply(http::status status, nlohmann::json body) {
  return json_reply(status, body);
}

// Sign-in functions take the anonymous key (or any valid token) as bearer.
std::optional<Response> refuse_key(const Result<Caller>& caller) {
  // A token that fails to verify arrives as an error, while a request without a token is a Caller
  // whose role stays none; both get the same 401.
  if (caller && caller.value().role != Caller::Role::none) return std::nullopt;
  return json_reply(http::status::unauthorized,
                    {{"success", false}, {"valid", false}, {"error", "Invalid or missing key"}});
}

std::optional<Response> require_key(ServiceContext& ctx, Request& req) {
  return refuse_key(identify_caller(req, ctx));
}

// Checks the key and the number, then counts recent sends and stores the new code in one
// transaction, and announces the code only after the commit.
Response handle_send_otp(ServiceContext& ctx, Request& req) {
  if (auto refused = require_key(ctx, req)) return *refused;
  const auto body = json_body(req);
  // A missing or non-string phone becomes the empty string, which is_valid_phone refuses, so a
  // malformed body and a bad number share one 400.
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
  // This prunes the rows of every phone, which lets the count below go without a time condition.
  // At now = 10000, sends up to 9400 are dropped.
  conn->exec("DELETE FROM otp_sends WHERE sent_at <= ?", {now - kSendWindowSeconds});
  const auto sends =
      conn->query_one("SELECT count(*) AS n FROM otp_sends WHERE phone = ?", {phone})->integer("n");
  // The count excludes the current request, so 0 to 9 earlier sends pass and an eleventh within
  // the window is refused, with no new code stored.
  if (sends >= kMaxSendsPerWindow) {
    return otp_reply(
        http::status::too_many_requests,
        {{"success", false},
         {"error", "Too many codes requested. Please wait a few minutes and try again."}});
  }
  // The zero padding matters because the check insists on six characters: a draw of 42 becomes
  // "000042". A configured test_otp replaces the random code and must also be six characters long
  // to be accepted.
  const std::string code = ctx.options.test_otp.value_or([] {
    char buf[8];
    std::snprintf(buf, sizeof buf, "%06u", randombytes_uniform(1000000));
    return std::string(buf);
  }());
  // Each phone has one row, so a new send replaces the earlier code, renews its expiry and sets
  // the wrong guesses back to zero.
  conn->exec(
      "INSERT INTO otp_codes(phone, code_hash, expires_at, attempts) VALUES(?, ?, ?, 0) "
      "ON CONFLICT(phone) DO UPDATE SET code_hash = excluded.code_hash, "
      "expires_at = excluded.expires_at, attempts = 0",
      {phone, code_digest(phone, code), now + kCodeSeconds});
  // Recorded in the same transaction as the code, so a stored code and its place in the send count
  // are committed together.
  conn->exec("INSERT INTO otp_sends(phone, sent_at) VALUES(?, ?)", {phone, now});
  tx.commit();
  // Texting stands in as the log: this line is how a local user learns the code.
  log_line("otp", "sign-in code for " + phone + ": " + code);
  return otp_reply(http::status::ok, {{"success", true}});
}

// Whether the phone app has finished making this account: its sign-up ends by writing the
// person's name into the profile (the demo accounts are seeded with theirs).
bool signed_up(Connection& conn, const std::string& user_id) {
  // A missing profile, a null username and one made of spaces all count as not finished.
  return conn
      .query_one("SELECT 1 FROM profiles WHERE id = ? AND trim(coalesce(username, '')) <> ''",
                 {user_id})
      .has_value();
}

// Runs from the code lookup to the new session in one transaction: a wrong guess is counted and
// committed, a right one uses up the code, finds or creates the account, runs the sign-in steps
// and issues a session.
Response handle_verify_otp(ServiceContext& ctx, Request& req) {
  if (auto refused = require_key(ctx, req)) return *refused;
  const auto body = json_body(req);
  // Anything missing or not a string reads as empty. An empty code then fails the length check and
  // counts as a wrong guess.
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
  // A code that was used, guessed wrongly too often or never sent has no row and gets the same
  // answer as an expired one.
  if (!otp || otp->integer("expires_at") <= now) {
    return invalid(http::status::bad_request, "This code has expired. Please request a new one.");
  }
  const auto expected = otp->text("code_hash");
  const auto given = code_digest(phone, code);
  // sodium_memcmp takes the same time wherever the digests differ. It reads expected.size() bytes
  // from both sides, which relies on both being sha256_hex results of equal length.
  if (code.size() != 6 || sodium_memcmp(expected.data(), given.data(), expected.size()) != 0) {
    const auto attempts = otp->integer("attempts") + 1;
    if (attempts >= kMaxAttempts) {
      conn->exec("DELETE FROM otp_codes WHERE phone = ?", {phone});
    } else {
      conn->exec("UPDATE otp_codes SET attempts = ? WHERE phone = ?", {attempts, phone});
    }
    // The refusal has to be committed too, or the raised attempt count would not be kept and
    // guessing would have no limit.
    tx.commit();
    return attempts >= kMaxAttempts
               ? invalid(http::status::too_many_requests,
                         "Too many attempts. Please request a new code.")
               : invalid(http::status::bad_request, "Invalid code. Please try again.");
  }
  // A code works once. Its removal is committed together with the session it pays for.
  conn->exec("DELETE FROM otp_codes WHERE phone = ?", {phone});

  bool profile_recreated = false;
  std::string user_id;
  if (const auto user = conn->query_one("SELECT id FROM users WHERE phone = ?", {phone})) {
    user_id = user->text("id");
    // A users row can exist without a profile. The replacement has no username, so signed_up then
    // reports the account as new.
    if (!conn->query_one("SELECT 1 FROM profiles WHERE id = ?", {user_id})) {
      const auto at = iso_now();
      conn->exec("INSERT INTO profiles(id, created_at, updated_at) VALUES(?, ?, ?)",
                 {user_id, at, at});
      profile_recreated = true;
    }
  } else {
    user_id = create_account(*conn, phone);
  }
  // The phone app still gets a session for an account it has not finished making (it needs
  // one to write the name); the desktop refuses any answer that says the account is new, so a
  // refused check never turns into an account the next try signs in to.
  const bool is_new_user = !signed_up(*conn, user_id);
  // Stays null when no step throws a DbError. Otherwise it keeps the first message, the remaining
  // steps still run, and the sign-in succeeds with the message in the reply.
  nlohmann::json claim_error = nullptr;
  for (const auto& step : ctx.sign_in_steps) {
    try {
      step(*conn, user_id, phone);
    } catch (const DbError& e) {
      if (claim_error.is_null()) claim_error = e.what();
    }
  }
  // Comes before issue_session, which reads the users row again, so that the user in the reply
  // carries this sign-in's time.
  conn->exec("UPDATE users SET last_sign_in_at = ? WHERE id = ?", {iso_now(), user_id});
  auto session = issue_session(ctx, *conn, user_id);
  // The session must be committed before its token goes out, because identify_caller looks the
  // session up on every later request.
  tx.commit();
  return otp_reply(http::status::ok, {{"valid", true},
                                      {"session", session},
                                      {"isNewUser", is_new_user},
                                      {"profileRecreated", profile_recreated},
                                      {"claimError", claim_error}});
}

}  // namespace

// Accepts a plus sign and 8 to 15 digits, the first not zero: "+12345678" passes, "+02345678" does
// not. The length test comes first so that the indexing below it stays in range.
bool is_valid_phone(std::string_view phone) {
  if (phone.size() < 9 || phone.size() > 16 || phone[0] != '+' || phone[1] == '0') return false;
  return phone.find_first_not_of("0123456789", 1) == std::string_view::npos;
}

// The users row goes in first because profiles.id refers to it. Nothing is committed here; the
// caller's transaction has to cover both rows.
std::string create_account(Connection& conn, const std::string& phone) {
  const auto id = new_uuid();
  const auto at = iso_now();
  conn.exec("INSERT INTO users(id, phone, created_at, updated_at) VALUES(?, ?, ?, ?)",
            {id, phone, at, at});
  conn.exec("INSERT INTO profiles(id, created_at, updated_at) VALUES(?, ?, ?)", {id, at, at});
  return id;
}

// The handlers keep a reference to ctx, so it must outlive the routes.
void add_code_routes(ServiceContext& ctx) {
  ctx.backend.add(http::verb::post, "/functions/v1/send-otp",
                  [&ctx](Request& req) { return handle_send_otp(ctx, req); },
                  {.admit = admit_callers(ctx, &refuse_key)});
  ctx.backend.add(http::verb::post, "/functions/v1/verify-otp",
                  [&ctx](Request& req) { return handle_verify_otp(ctx, req); },
                  {.admit = admit_callers(ctx, &refuse_key)});
}

}  // namespace keldrin::services
