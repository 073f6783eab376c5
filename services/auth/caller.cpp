#include "services/auth/caller.hpp"

#include <algorithm>

#include "services/core/clock.hpp"

namespace keldrin::services {

Result<Caller> verify_token(ServiceContext& context, Connection& conn, std::string_view token) {
  if (token.empty()) return Caller{};

  auto claims = context.jwt.verify(token, epoch_seconds());
  if (!claims) return make_error(claims.error());
  const auto& c = claims.value();
  // A token signed with our secret for another issuer or audience is not one of ours to honour.
  if (!c.contains("iss") || c["iss"] != context.settings.jwt_issuer) {
    return make_error("token has the wrong issuer");
  }
  const auto audience = c.find("aud");
  const bool for_us =
      audience != c.end() &&
      (*audience == context.settings.jwt_audience ||
       (audience->is_array() && std::find(audience->begin(), audience->end(),
                                          context.settings.jwt_audience) != audience->end()));
  if (audience != c.end() && !for_us) return make_error("token has the wrong audience");
  const std::string role = c.value("role", "");
  Caller caller;
  caller.expires_at = c["exp"].get<std::int64_t>();
  if (role == "anon") {
    caller.role = Caller::Role::anon;
    return caller;
  }
  if (role != "authenticated" || !for_us || !c.contains("sub") || !c["sub"].is_string() ||
      !c.contains("session_id") || !c["session_id"].is_string()) {
    return make_error("token has no usable role");
  }
  caller.role = Caller::Role::authenticated;
  caller.user_id = c["sub"].get<std::string>();
  caller.session_id = c["session_id"].get<std::string>();
  // A signed-out session's access tokens die with it.
  if (session_owner(conn, caller.session_id) != caller.user_id) {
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
Result<std::string> request_token(const Request& request) {
  const auto authorization = request.header("authorization");
  if (authorization.size() > 7 && (authorization.compare(0, 7, "Bearer ") == 0 ||
                                   authorization.compare(0, 7, "bearer ") == 0)) {
    return authorization.substr(7);
  }
  if (!authorization.empty()) return make_error("invalid authorization header");
  return request.header("apikey");
}

}  // namespace

Result<Caller> identify_caller(const Request& request, ServiceContext& context) {
  auto conn = context.db->acquire();
  return identify_caller(request, context, *conn);
}

Result<Caller> identify_caller(const Request& request, ServiceContext& context, Connection& conn) {
  const auto token = request_token(request);
  if (!token) return make_error(token.error());
  return verify_token(context, conn, token.value());
}

std::optional<std::string> signed_in_user(const Request& request, ServiceContext& context) {
  auto caller = identify_caller(request, context);
  if (!caller || !caller.value().signed_in()) return std::nullopt;
  return caller.value().user_id;
}

}  // namespace keldrin::services
