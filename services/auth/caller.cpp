/*
 * Works out who is behind a token and lets routes turn callers away on that basis. request_token
 * takes the token from the header, verify_token checks its signature, claims and session, and
 * identify_caller joins the two; admit_callers and admit_signed_in wrap the result as checks on a
 * request's header. A missing token is a success with Role::none, not an error, so code using the
 * result must look at the role too.
 */
#include "services/auth/caller.hpp"

#include <algorithm>

#include "services/core/clock.hpp"
#include "services/core/json_read.hpp"

namespace keldrin::services {

Result<Caller> verify_token(ServiceContext& context, Connection& conn, std::string_view token) {
  if (token.empty()) return Caller{};

  auto claims = context.jwt.verify(token, epoch_seconds());
  if (!claims) return make_error(claims.error());
  const auto& c = claims.value();
  // A token signed with our secret for another issuer or audience is not one of ours to honour.
  const auto issuer = read_json_field<std::string>(c, "iss");
  if (!issuer || issuer.value() != context.settings.jwt_issuer) {
    return make_error("token has the wrong issuer");
  }
  const auto audience = c.find("aud");
  const bool for_us =
      audience != c.end() &&
      (*audience == context.settings.jwt_audience ||
       (audience->is_array() && std::find(audience->begin(), audience->end(),
                                          context.settings.jwt_audience) != audience->end()));
  // A token with no audience passes this line, so an anonymous key may omit it. A user's token may
  // not: the test of for_us further down refuses it.
  if (audience != c.end() && !for_us) return make_error("token has the wrong audience");
  // Signed claims are still read by type: a token of another system that shares the secret,
  // or one minted by hand, may hold anything.
  const auto role = read_json_field<std::string>(c, "role");
  const auto expires_at = read_json_field<std::int64_t>(c, "exp");
  if (!expires_at) return make_error("token has no usable expiry");
  if (!role) return make_error("token has no usable role");
  Caller caller;
  caller.expires_at = expires_at.value();
  // The anonymous key has no session, so it returns here without a database query and with user_id
  // and session_id empty.
  if (role.value() == "anon") {
    caller.role = Caller::Role::anon;
    return caller;
  }
  const auto sub = read_json_field<std::string>(c, "sub");
  const auto session_id = read_json_field<std::string>(c, "session_id");
  if (role.value() != "authenticated" || !for_us || !sub || !session_id) {
    return make_error("token has no usable role");
  }
  caller.role = Caller::Role::authenticated;
  caller.user_id = sub.value();
  caller.session_id = session_id.value();
  // A signed-out session's access tokens die with it.
  if (session_owner(conn, caller.session_id) != caller.user_id) {
    // Reached when the session is gone (session_owner gives nullopt) or belongs to another user.
    // handle_user compares this exact text to choose its 403.
    return make_error(std::string(kSessionNotFound));
  }
  return caller;
}

Result<Caller> verify_token(ServiceContext& context, std::string_view token) {
  auto conn = context.db->acquire();
  return verify_token(context, *conn, token);
}

std::optional<std::string> session_owner(Connection& conn, const std::string& session_id) {
  const auto session =
      conn.query_one("SELECT user_id FROM auth_sessions WHERE id = ?", {session_id});
  if (!session) return std::nullopt;
  return session->text("user_id");
}

namespace {

// The request's bearer token or, without an Authorization header, its apikey header.
Result<std::string> request_token(const http::request_header<>& header) {
  const std::string authorization(header[http::field::authorization]);
  // Only these two spellings are accepted, and something must follow the space: "Bearer " alone is
  // seven characters long and falls through to the error below.
  if (authorization.size() > 7 && (authorization.compare(0, 7, "Bearer ") == 0 ||
                                   authorization.compare(0, 7, "bearer ") == 0)) {
    return authorization.substr(7);
  }
  // A malformed Authorization header is not rescued by a good apikey header.
  if (!authorization.empty()) return make_error("invalid authorization header");
  // Without either header this is an empty string, which verify_token turns into Role::none.
  return std::string(header["apikey"]);
}

// What the hosted gateway answers a request that names no key, before any service sees it.
Response no_key_reply() {
  return json_reply(http::status::unauthorized,
                    {{"message", "No API key found in request"},
                     {"hint", "No `apikey` request header or url param was found."}});
}

}  // namespace

// Borrows a connection for this call only. A handler that already holds one should pass it to the
// overload below.
Result<Caller> identify_caller(const Request& request, ServiceContext& context) {
  auto conn = context.db->acquire();
  return identify_caller(request.raw, context, *conn);
}

Result<Caller> identify_caller(const Request& request, ServiceContext& context, Connection& conn) {
  return identify_caller(request.raw, context, conn);
}

Result<Caller> identify_caller(const http::request_header<>& header, ServiceContext& context,
                               Connection& conn) {
  const auto token = request_token(header);
  if (!token) return make_error(token.error());
  return verify_token(context, conn, token.value());
}

// The returned check captures context by reference, so context must outlive it.
Admit admit_callers(ServiceContext& context, CallerCheck refuse) {
  return [&context, refuse = std::move(refuse)](const http::request_header<>& header) -> Admission {
    auto conn = context.db->acquire();
    const auto caller = identify_caller(header, context, *conn);
    // Handled before refuse is called, so a CallerCheck sees errors, anonymous keys and signed-in
    // users, but not Role::none.
    if (caller && caller.value().role == Caller::Role::none) return no_key_reply();
    if (auto refused = refuse(caller)) return std::move(*refused);
    return std::shared_ptr<void>();
  };
}

Admit admit_signed_in(ServiceContext& context, std::function<Response()> refusal) {
  return admit_callers(context, [refusal = std::move(refusal)](const Result<Caller>& caller) {
    // An error and an anonymous key are refused alike. refusal runs anew for each refused request,
    // and the explicit optional gives both arms of the conditional a common type.
    return caller && caller.value().signed_in() ? std::nullopt : std::optional<Response>(refusal());
  });
}

std::optional<std::string> signed_in_user(const Request& request, ServiceContext& context) {
  auto caller = identify_caller(request, context);
  if (!caller || !caller.value().signed_in()) return std::nullopt;
  return caller.value().user_id;
}

}  // namespace keldrin::services
