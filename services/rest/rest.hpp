// The REST layer over the exposed tables, shared with the remote procedures.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>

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
// Maps a database error (constraint violations and the like) to its reply.
Response db_error_reply(const DbError& error);

// The caller of a REST or RPC request; a bad token is a RestFailure.
Caller rest_caller(const Request& request, ServiceContext& context);

// A stored row as JSON, each column converted by its type.
nlohmann::json row_json(const Table& table, const Row& row);

}  // namespace keldrin::services
