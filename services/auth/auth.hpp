// Accounts with their profiles, sessions and sign-in by texted code.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

#include "services/core/context.hpp"

namespace keldrin::services {

inline constexpr std::int64_t kAccessTokenSeconds = 3600;

// The phone number as "+" and 8 to 15 digits, the first not 0; anything else is refused.
bool is_valid_phone(std::string_view phone);

// Creates a session for the user inside the caller's transaction: {access_token, token_type,
// expires_in, expires_at, refresh_token, user}.
nlohmann::json issue_session(ServiceContext& context, Connection& conn, const std::string& user_id);

// Creates an account (and its empty profile) for a phone number; returns the user id.
std::string create_account(Connection& conn, const std::string& phone);

// Accounts, profiles, sessions, refresh tokens and texted codes.
Status migrate_auth_schema(Database& db);
// The schema and the /auth/v1 routes with sign-in's two server functions.
Status register_auth(ServiceContext& context);

// Inside auth/: the routes of sessions (sessions.cpp) and of sign-in codes (codes.cpp).
void add_session_routes(ServiceContext& context);
void add_code_routes(ServiceContext& context);

}  // namespace keldrin::services
