// The pieces of the REST engine its files share; not for use outside rest/.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "services/rest/query_syntax.hpp"
#include "services/rest/rest.hpp"

namespace keldrin::services::rest {

using nlohmann::json;

// What a request handler of the engine works with: the services and the tables it serves.
struct Engine {
  ServiceContext& services;
  const Catalog& catalog;
};

[[noreturn]] void fail(http::status status, std::string code, std::string message,
                       json details = nullptr, json hint = nullptr);
[[noreturn]] void no_column(const Table& table, std::string_view column);
[[noreturn]] void permission_denied(const Caller& caller, const Table& table);
// ?1 of every policy: the caller's user id, NULL for anonymous callers.
Value user_param(const Caller& caller);

// One resolved entry of a select list.
struct Output {
  std::string key;
  const Column* column = nullptr;  // set for a column
  // Set for an embed: rows of `target` whose `remote` equals this row's `local`.
  const Table* target = nullptr;
  std::string local;
  std::string remote;
  bool to_one = false;
  std::vector<Output> children;
};

// The select list of the request (default "*") resolved against `table`.
std::vector<Output> outputs_for(const Catalog& catalog, const Table& table, const Request& req);

// Reads the rows of `table` visible to the caller under an extra condition.
std::vector<Row> visible_rows(Connection& conn, const Table& table, const std::string& condition,
                              const std::vector<Value>& params, const std::string& order = {});
// The rows as JSON objects of the select list, embeds read with one query per level. The
// JSON built is bounded by the connection's reply bytes (a TOOBIG DbError past them), and its
// building by the connection's deadline.
json render(Connection& conn, const Caller& caller, const std::vector<Output>& outputs,
            const std::vector<Row>& rows);

bool wants_single(const Request& req);
// The reply body for a set of rows: an array, or one object when the client asked for one.
// `first` is the position of the first row in the whole result (the request's offset).
Response rows_reply(http::status status, const Request& req, json rows, std::int64_t first = 0);

json value_json(ColumnType type, const Value& value);
// A filter value converted for binding to a column of `type`.
Value text_value(const Table& table, const Column& column, const std::string& text);
// A request body value converted for storing in a column.
Value body_value(const Table& table, const Column& column, const json& value);

// The WHERE condition, order and limit of the query string.
struct Query {
  std::string where = "1";
  std::vector<Value> params;  // from ?2 on; ?1 is the caller
  std::string order;
  std::string limit;        // " LIMIT n [OFFSET m]", or empty
  std::int64_t offset = 0;  // the first row's position, for the reply's Content-Range

  std::string next_param(Value v) {
    params.push_back(std::move(v));
    return "?" + std::to_string(params.size() + 1);
  }
};

// Filters one request may carry, and elements an in list (bound as one value) or the cs lists
// of one request together (one term each, every term a scan of the row's list) may hold: far
// past what the page sends (a few filters, the ids of one screen, one tag), well short of
// SQLite's expression limits.
inline constexpr std::size_t kMaxFilters = 64;
// Order items of one request, all its order parameters together: a table has fewer columns,
// and each item is two terms of SQLite's ORDER BY, which takes at most 2000.
inline constexpr std::size_t kMaxOrderItems = 32;
inline constexpr std::size_t kMaxInItems = 2000;
inline constexpr std::size_t kMaxContainsItems = 100;

Query build_query(const Table& table, const Request& req, bool allow_order);

// Rows one insert request may carry.
inline constexpr std::size_t kMaxInsertRows = 1000;

Response handle_insert(const Engine& engine, Request& req);
Response handle_update(const Engine& engine, Request& req);
Response handle_delete(const Engine& engine, Request& req);

// The table a /rest/v1/<table> request names, in the schema the request asks for.
const Table& table_of(const Catalog& catalog, const Request& req);

// What every table request opens with: a connection, the verified caller (a bad token is a
// RestFailure) and the table the request names.
struct TableRequest {
  Lease conn;
  Caller caller;
  const Table& table;
};
TableRequest open_table(const Engine& engine, const Request& req);

}  // namespace keldrin::services::rest
