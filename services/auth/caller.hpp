// Who is calling: the one check of a token that every module of keldrin-services relies on,
// whether the token came in an HTTP header or over the realtime socket.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "services/core/context.hpp"

namespace keldrin::services {

struct Caller {
  enum class Role { none, anon, authenticated };
  Role role = Role::none;
  std::string user_id;          // set for authenticated callers
  std::string session_id;       // the auth session the token belongs to
  std::int64_t expires_at = 0;  // when the token runs out (seconds since the epoch)

  bool signed_in() const { return role == Role::authenticated && !user_id.empty(); }
};

inline constexpr std::string_view kSessionNotFound = "session not found";

// Verifies a token: a user's access token or the anonymous key. An empty token gives
// Role::none; one that is malformed, forged, expired, meant for another issuer or audience, or
// of a signed-out session gives an error.
Result<Caller> verify_token(ServiceContext& context, Connection& conn, std::string_view token);
Result<Caller> verify_token(ServiceContext& context, std::string_view token);

// The user whose session this is, while it is signed in.
std::optional<std::string> session_owner(Connection& conn, const std::string& session_id);

// The caller of an HTTP request: its bearer token or, without one, its apikey header. A
// malformed Authorization header is an error (the reply is a 401).
Result<Caller> identify_caller(const http::request_header<>& header, ServiceContext& context,
                               Connection& conn);
Result<Caller> identify_caller(const Request& request, ServiceContext& context);
// The same on a connection the request already holds (one pool borrow per request).
Result<Caller> identify_caller(const Request& request, ServiceContext& context, Connection& conn);

// A route's check of who may call, made from the request's header before any of its body is
// read. A request that carries no key at all is refused as the hosted gateway refuses it;
// any other is shown to `refuse`, which turns the caller it names (or the reason it names
// none) away with the module's own reply, or lets it in with nullopt.
using CallerCheck = std::function<std::optional<Response>(const Result<Caller>&)>;
Admit admit_callers(ServiceContext& context, CallerCheck refuse);
// The same, refusing whoever is not a signed-in user with `refusal`.
Admit admit_signed_in(ServiceContext& context, std::function<Response()> refusal);

// The user id of a verified, signed-in caller; nullopt for anyone else.
std::optional<std::string> signed_in_user(const Request& request, ServiceContext& context);

}  // namespace keldrin::services
