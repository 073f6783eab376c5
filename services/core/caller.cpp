/*
 * Works out who sent a request from its token, and reads JSON bodies for the handlers. A token
 * must pass the signature check, then issuer and audience, then role, and a signed-in caller's
 * session must still be in the database. The result has three outcomes: an error for a bad token,
 * a default Caller when none was sent, or a caller with a role. Handlers therefore have to tell an
 * error from an absent token.
 */
#include <algorithm>

#include "services/core/clock.hpp"
#include "services/core/context.hpp"
#include "services/core/json_text.hpp"

namespace keldrin::services {

Result<Caller> identify_caller(const Request& request, ServiceContext& context) {
  auto conn = context.db->acquire();
  return identify_caller(request, context, *conn);
}

Result<Caller> identify_caller(const Request& request, ServiceContext& context, Connection& conn) {
  std::string token;
  const auto authorization = request.header("authorization");
  // "Bearer " with nothing after it fails the length test and is an error, not an anonymous
  // request.
  if (authorization.size() > 7 && (authorization.compare(0, 7, "Bearer ") == 0 ||
                                   authorization.compare(0, 7, "bearer ") == 0)) {
    token = authorization.substr(7);
  } else if (!authorization.empty()) {
    return make_error("invalid authorization header");
  } else {
    // The apikey header counts only when there is no authorization header at all.
    token = request.header("apikey");
  }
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
  // A token without an audience gets past this line, but for_us is then false, so it can only
  // serve as an anonymous key.
  if (audience != c.end() && !for_us) return make_error("token has the wrong audience");
  const std::string role = c.value("role", "");
  Caller caller;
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
  if (!conn.query_one("SELECT 1 FROM auth_sessions WHERE id = ? AND user_id = ?",
                      {caller.session_id, caller.user_id})) {
    return make_error(std::string(kSessionNotFound));
  }
  return caller;
}

// Folds a bad token, no token and the anonymous key into one empty result, for callers that need
// only the user's id.
std::optional<std::string> signed_in_user(const Request& request, ServiceContext& context) {
  auto caller = identify_caller(request, context);
  if (!caller || !caller.value().signed_in()) return std::nullopt;
  return caller.value().user_id;
}

Result<nlohmann::json> json_body(const Request& request) {
  // An empty body reads as an empty object, so handlers report the missing field instead of a
  // parse error.
  if (request.body().empty()) return nlohmann::json::object();
  auto json = parse_json(request.body());
  if (!json) return make_error("the request body is not usable: " + json.error());
  if (!json.value().is_object()) return make_error("the request body must be a JSON object");
  return json;
}

}  // namespace keldrin::services
