// The REST engine: /rest/v1/<table> over the tables it is handed, and /rest/v1/rpc/<name> over
// the remote procedures it is handed. Procedures share its error replies and value rendering.
#pragma once

#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "services/auth/caller.hpp"
#include "services/core/context.hpp"
#include "services/rest/catalog.hpp"

namespace keldrin::services {

// A failure that becomes a PostgREST-shaped error reply.
struct RestFailure {
  http::status status;
  std::string code;
  std::string message;
  nlohmann::json details = nullptr;
  nlohmann::json hint = nullptr;
};

Response to_reply(const RestFailure& failure);
// Maps a database error (constraint violations, a busy database) to its reply; rethrows
// the others.
Response db_error_reply(const DbError& error);
// The reply to a failure nobody expected (already logged where it was caught).
Response internal_error_reply();

// The caller of a REST or RPC request, checked on the request's connection; a bad token is a
// RestFailure.
Caller rest_caller(const Request& request, ServiceContext& context, Connection& conn);

// The length of `value` as a reply writes it.
std::size_t json_bytes(const nlohmann::json& value);

// A stored row as JSON, each column converted by its type.
nlohmann::json row_json(const Table& table, const Row& row);

// One call of a remote procedure: the verified caller, the JSON object of arguments and a
// connection of its own. A procedure throws RestFailure for the errors it answers.
struct ProcedureCall {
  ServiceContext& ctx;
  const Caller& caller;
  const nlohmann::json& args;
  Connection& conn;
};
// A remote procedure and the body it reads at most: a JSON route's bound, unless its largest
// real call (a long story's save) needs more.
struct Procedure {
  Response (*run)(ProcedureCall&);
  std::uint64_t body_limit = kJsonBodyLimit;
};
using Procedures = std::map<std::string, Procedure, std::less<>>;

// Adds the engine's routes. `tables` and `procedures` must outlive the routes.
Status register_rest(ServiceContext& context, const Catalog& tables, const Procedures& procedures);

}  // namespace keldrin::services
