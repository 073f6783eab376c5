#include "services/rest/rest.hpp"

#include <algorithm>
#include <charconv>
#include <set>

#include "services/core/clock.hpp"
#include "services/core/ids.hpp"
#include "services/rest/query_syntax.hpp"

namespace keldrin::services {
namespace {

using nlohmann::json;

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

[[noreturn]] void fail(http::status status, std::string code, std::string message,
                       json details = nullptr, json hint = nullptr) {
  throw RestFailure{status, std::move(code), std::move(message), std::move(details),
                    std::move(hint)};
}

[[noreturn]] void no_column(const Table& table, std::string_view column) {
  fail(http::status::bad_request, "42703",
       "column " + table.name + "." + std::string(column) + " does not exist");
}

[[noreturn]] void permission_denied(const Caller& caller, const Table& table) {
  fail(caller.signed_in() ? http::status::forbidden : http::status::unauthorized, "42501",
       "permission denied for table " + table.name);
}

Value user_param(const Caller& caller) {
  return caller.signed_in() ? Value(caller.user_id) : Value(nullptr);
}

std::vector<Output> resolve(const Table& table, const std::vector<SelectItem>& items);

Output column_output(std::string key, const Column& column) {
  Output out;
  out.key = std::move(key);
  out.column = &column;
  return out;
}

Output resolve_embed(const Table& source, const SelectItem& item) {
  struct Candidate {
    const ForeignKey* fk;
    const Table* target;
    bool to_one;
  };
  std::vector<Candidate> candidates;
  const Table* named = find_table(item.name);
  for (const auto& fk : source.foreign_keys) {
    if (fk.column == item.name || (named && fk.target_table == named->name)) {
      candidates.push_back({&fk, find_table(fk.target_table), true});
    }
  }
  if (named) {
    for (const auto& fk : named->foreign_keys) {
      if (fk.target_table == source.name) candidates.push_back({&fk, named, false});
    }
  }
  if (!item.hint.empty()) {
    std::erase_if(candidates, [&](const Candidate& c) {
      return c.fk->name != item.hint && c.fk->column != item.hint;
    });
  }
  if (candidates.empty()) {
    fail(http::status::bad_request, "PGRST200",
         "Could not find a relationship between '" + source.name + "' and '" + item.name +
             "' in the schema cache",
         "Searched for a foreign key relationship between '" + source.name + "' and '" + item.name +
             "' in the schema 'public', but no matches were found.");
  }
  if (candidates.size() > 1) {
    json details = json::array();
    for (const auto& c : candidates) details.push_back({{"relationship", c.fk->name}});
    fail(http::status::multiple_choices, "PGRST201",
         "Could not embed because more than one relationship was found for '" + source.name +
             "' and '" + item.name + "'",
         details, "Try changing '" + item.name + "' to one of the relationships above.");
  }
  const auto& c = candidates.front();
  Output out;
  out.key = item.alias.empty() ? item.name : item.alias;
  out.target = c.target;
  out.to_one = c.to_one;
  out.local = c.to_one ? c.fk->column : c.fk->target_column;
  out.remote = c.to_one ? c.fk->target_column : c.fk->column;
  out.children = resolve(*c.target, item.children);
  return out;
}

std::vector<Output> resolve(const Table& table, const std::vector<SelectItem>& items) {
  std::vector<Output> outputs;
  for (const auto& item : items) {
    switch (item.kind) {
      case SelectItem::Kind::star:
        for (const auto& column : table.columns)
          outputs.push_back(column_output(column.name, column));
        break;
      case SelectItem::Kind::column: {
        const Column* column = table.column(item.name);
        if (!column) no_column(table, item.name);
        outputs.push_back(column_output(item.alias.empty() ? item.name : item.alias, *column));
        break;
      }
      case SelectItem::Kind::embed:
        outputs.push_back(resolve_embed(table, item));
        break;
    }
  }
  return outputs;
}

json value_json(ColumnType type, const Value& value) {
  if (std::holds_alternative<std::nullptr_t>(value)) return nullptr;
  switch (type) {
    case ColumnType::boolean:
      if (const auto* i = std::get_if<std::int64_t>(&value)) return *i != 0;
      break;
    case ColumnType::integer:
      if (const auto* i = std::get_if<std::int64_t>(&value)) return *i;
      break;
    case ColumnType::json:
      if (const auto* s = std::get_if<std::string>(&value)) {
        auto parsed = json::parse(*s, nullptr, false);
        return parsed.is_discarded() ? json(*s) : parsed;
      }
      break;
    default:
      break;
  }
  if (const auto* s = std::get_if<std::string>(&value)) return *s;
  if (const auto* i = std::get_if<std::int64_t>(&value)) return *i;
  if (const auto* d = std::get_if<double>(&value)) return *d;
  return nullptr;
}

// Reads the rows of `table` visible to the caller under an extra condition.
std::vector<Row> visible_rows(Connection& conn, const Table& table, const std::string& condition,
                              const std::vector<Value>& params, const std::string& order = {}) {
  std::string sql = "SELECT t.rowid AS \"__rowid\", t.* FROM " + table.name + " t WHERE (" +
                    (table.policies.select.empty() ? "?1 IS NULL AND 0" : table.policies.select) +
                    ") AND (" + condition + ")";
  sql += order.empty() ? " ORDER BY t.rowid" : order;
  return conn.query(sql, params);
}

json render(Connection& conn, const Caller& caller, const std::vector<Output>& outputs,
            const std::vector<Row>& rows) {
  // Each embed is one query for all rows of this level.
  std::vector<std::multimap<std::string, json>> embedded(outputs.size());
  for (std::size_t i = 0; i < outputs.size(); ++i) {
    const auto& out = outputs[i];
    if (!out.target) continue;
    json keys = json::array();
    std::set<std::string> seen;
    for (const auto& row : rows) {
      if (row.is_null(out.local)) continue;
      if (seen.insert(row.text(out.local)).second) keys.push_back(row.text(out.local));
    }
    if (keys.empty()) continue;
    const auto sub_rows =
        visible_rows(conn, *out.target, "t." + out.remote + " IN (SELECT value FROM json_each(?2))",
                     {user_param(caller), keys.dump()});
    const auto sub_json = render(conn, caller, out.children, sub_rows);
    for (std::size_t j = 0; j < sub_rows.size(); ++j) {
      embedded[i].emplace(sub_rows[j].text(out.remote), sub_json[j]);
    }
  }
  json result = json::array();
  for (const auto& row : rows) {
    json object = json::object();
    for (std::size_t i = 0; i < outputs.size(); ++i) {
      const auto& out = outputs[i];
      if (out.column) {
        object[out.key] = value_json(out.column->type, row[out.column->name]);
        continue;
      }
      const auto key = row.is_null(out.local) ? std::string() : row.text(out.local);
      auto [begin, end] = embedded[i].equal_range(key);
      if (out.to_one) {
        object[out.key] = (key.empty() || begin == end) ? json(nullptr) : begin->second;
      } else {
        json list = json::array();
        if (!key.empty()) {
          for (auto it = begin; it != end; ++it) list.push_back(it->second);
        }
        object[out.key] = std::move(list);
      }
    }
    result.push_back(std::move(object));
  }
  return result;
}

json row_json_impl(const Table& table, const Row& row) {  // NOLINT
  json object = json::object();
  for (const auto& c : table.columns) object[c.name] = value_json(c.type, row[c.name]);
  return object;
}

// A filter or body value converted for binding to a column of `type`.
Value text_value(const Table& table, const Column& column, const std::string& text) {
  switch (column.type) {
    case ColumnType::boolean:
      if (text == "true" || text == "t" || text == "1") return std::int64_t{1};
      if (text == "false" || text == "f" || text == "0") return std::int64_t{0};
      fail(http::status::bad_request, "22P02",
           "invalid input syntax for type boolean: \"" + text + "\"");
    case ColumnType::integer: {
      std::int64_t n = 0;
      const auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
      if (ec != std::errc() || ptr != text.data() + text.size()) {
        fail(http::status::bad_request, "22P02",
             "invalid input syntax for type integer: \"" + text + "\"");
      }
      return n;
    }
    case ColumnType::json:
      fail(http::status::not_found, "42883",
           "operator does not exist: jsonb = unknown (column " + table.name + "." + column.name +
               ")");
    default:
      return text;
  }
}

Value body_value(const Table& table, const Column& column, const json& value) {
  if (value.is_null()) return nullptr;
  const auto invalid = [&](const char* type) -> Value {
    fail(http::status::bad_request, "22P02",
         std::string("invalid input syntax for type ") + type + ": " + value.dump() + " (column " +
             table.name + "." + column.name + ")");
  };
  switch (column.type) {
    case ColumnType::boolean:
      if (!value.is_boolean()) return invalid("boolean");
      return std::int64_t{value.get<bool>() ? 1 : 0};
    case ColumnType::integer:
      if (!value.is_number_integer()) return invalid("integer");
      return value.get<std::int64_t>();
    case ColumnType::json:
      return value.dump();
    default:
      if (value.is_string()) return value.get<std::string>();
      if (value.is_number() || value.is_boolean()) return value.dump();
      return invalid("text");
  }
}

struct Query {
  std::string where = "1";
  std::vector<Value> params;  // from ?2 on; ?1 is the caller
  std::string order;
  std::string limit;

  std::string next_param(Value v) {
    params.push_back(std::move(v));
    return "?" + std::to_string(params.size() + 1);
  }
};

Query build_query(const Table& table, const Request& req, bool allow_order) {
  Query q;
  std::vector<std::string> clauses;
  for (const auto& [key, value] : req.query) {
    if (key == "select" || key == "columns") continue;
    if (key == "order") {
      if (!allow_order) continue;
      auto items = parse_order(value);
      if (!items) fail(http::status::bad_request, "PGRST100", items.error());
      for (const auto& item : items.value()) {
        if (!table.column(item.column)) no_column(table, item.column);
        const bool nulls_last = item.nulls == 1 || (item.nulls == 0 && !item.descending);
        q.order += (q.order.empty() ? " ORDER BY " : ", ");
        q.order += "(t." + item.column + " IS NULL) " + (nulls_last ? "ASC" : "DESC") + ", t." +
                   item.column + (item.descending ? " DESC" : " ASC");
      }
      continue;
    }
    if (key == "limit" || key == "offset") {
      std::int64_t n = 0;
      const auto [ptr, ec] = std::from_chars(value.data(), value.data() + value.size(), n);
      if (ec != std::errc() || ptr != value.data() + value.size() || n < 0) {
        fail(http::status::bad_request, "PGRST100", "failed to parse " + key + " parameter");
      }
      q.limit += (key == "limit" ? " LIMIT " : " OFFSET ") + std::to_string(n);
      continue;
    }
    if (!is_identifier(key)) {
      fail(http::status::bad_request, "PGRST100",
           "filters on embedded resources are not supported (" + key + ")");
    }
    const Column* column = table.column(key);
    if (!column) no_column(table, key);
    auto filter = parse_filter(key, value);
    if (!filter) fail(http::status::bad_request, "PGRST100", filter.error());
    const auto& f = filter.value();
    const std::string col = "t." + column->name;
    std::string clause;
    if (f.op == "is") {
      const auto& v = f.values.front();
      if (v == "null") {
        clause = col + " IS NULL";
      } else if (column->type != ColumnType::boolean) {
        fail(http::status::bad_request, "22P02",
             "invalid input syntax for type boolean in is." + v + " on " + key);
      } else {
        clause = col + " = " + (v == "true" ? "1" : "0");
      }
    } else if (f.op == "in") {
      json list = json::array();
      for (const auto& v : f.values) {
        const auto bound = text_value(table, *column, v);
        if (const auto* i = std::get_if<std::int64_t>(&bound)) {
          list.push_back(*i);
        } else {
          list.push_back(std::get<std::string>(bound));
        }
      }
      clause = col + " IN (SELECT value FROM json_each(" + q.next_param(list.dump()) + "))";
    } else if (f.op == "cs") {
      if (column->type != ColumnType::json) {
        fail(http::status::not_found, "42883",
             "operator does not exist: " + table.name + "." + key + " @> unknown");
      }
      clause = "json_type(" + col + ") = 'array'";
      for (const auto& v : f.values) {
        clause += " AND EXISTS (SELECT 1 FROM json_each(" + col +
                  ") WHERE json_each.value = " + q.next_param(v) + ")";
      }
    } else {
      static const std::map<std::string, std::string> ops = {
          {"eq", "="}, {"neq", "<>"}, {"gt", ">"}, {"gte", ">="}, {"lt", "<"}, {"lte", "<="}};
      clause = col + " " + ops.at(f.op) + " " +
               q.next_param(text_value(table, *column, f.values.front()));
    }
    clauses.push_back(f.negate ? "NOT (" + clause + ")" : clause);
  }
  for (const auto& c : clauses) q.where += " AND (" + c + ")";
  return q;
}

struct Preferences {
  std::string return_mode = "minimal";
};

Preferences preferences(const Request& req) {
  Preferences p;
  const auto header = req.header("prefer");
  if (header.find("return=representation") != std::string::npos) p.return_mode = "representation";
  if (header.find("return=headers-only") != std::string::npos) p.return_mode = "headers-only";
  return p;
}

bool wants_single(const Request& req) {
  return req.header("accept").find("application/vnd.pgrst.object+json") != std::string::npos;
}

std::vector<Output> outputs_for(const Table& table, const Request& req) {
  auto items = parse_select(req.query_value("select").value_or("*"));
  if (!items) fail(http::status::bad_request, "PGRST100", items.error());
  return resolve(table, items.value());
}

// The reply body for a set of rows: an array, or one object when the client asked for one.
Response rows_reply(http::status status, const Request& req, json rows) {
  if (wants_single(req)) {
    if (rows.size() != 1) {
      fail(http::status::not_acceptable, "PGRST116",
           "Cannot coerce the result to a single JSON object",
           "The result contains " + std::to_string(rows.size()) + " rows");
    }
    auto res = json_reply(status, rows.front());
    res.set(http::field::content_type, "application/vnd.pgrst.object+json; charset=utf-8");
    return res;
  }
  const auto n = rows.size();
  auto res = json_reply(status, rows);
  res.set(http::field::content_range,
          n == 0 ? std::string("*/*") : "0-" + std::to_string(n - 1) + "/*");
  return res;
}

const Table& table_of(const Request& req) {
  const auto profile =
      req.header(req.raw.method() == http::verb::get || req.raw.method() == http::verb::head
                     ? "accept-profile"
                     : "content-profile");
  if (!profile.empty() && profile != "public") {
    fail(http::status::not_acceptable, "PGRST106",
         "The schema must be one of the following: public");
  }
  const auto& name = req.param("table");
  const Table* table = find_table(name);
  if (!table) {
    fail(http::status::not_found, "PGRST205",
         "Could not find the table 'public." + name + "' in the schema cache");
  }
  return *table;
}

json rowids_json(const std::vector<Row>& rows) {
  json ids = json::array();
  for (const auto& r : rows) ids.push_back(r.integer("__rowid"));
  return ids;
}

Response handle_get(ServiceContext& ctx, Request& req) {
  const auto caller = rest_caller(req, ctx);
  const auto& table = table_of(req);
  const auto outputs = outputs_for(table, req);
  auto q = build_query(table, req, true);
  q.params.insert(q.params.begin(), user_param(caller));
  auto conn = ctx.db->acquire();
  const auto rows =
      visible_rows(*conn, table, q.where, q.params,
                   (q.order.empty() ? " ORDER BY t.rowid" : q.order + ", t.rowid") + q.limit);
  return rows_reply(http::status::ok, req, render(*conn, caller, outputs, rows));
}

// Runs a write in a transaction and replies as the client asked; a single-object request
// whose write touched other than one row is rolled back.
Response finish_write(ServiceContext& ctx, Request& req, const Caller& caller, const Table& table,
                      Connection& conn, Transaction& tx, const json& affected_rowids,
                      http::status status_with_body, http::status status_without_body,
                      std::optional<json> rows_before = std::nullopt) {
  const auto prefs = preferences(req);
  json rendered;
  if (prefs.return_mode == "representation") {
    if (rows_before) {
      rendered = *rows_before;
    } else {
      const auto outputs = outputs_for(table, req);
      const auto rows = visible_rows(conn, table, "t.rowid IN (SELECT value FROM json_each(?2))",
                                     {user_param(caller), affected_rowids.dump()});
      if (rows.size() != affected_rowids.size()) {
        fail(caller.signed_in() ? http::status::forbidden : http::status::unauthorized, "42501",
             "new row violates row-level security policy for table \"" + table.name + "\"");
      }
      rendered = render(conn, caller, outputs, rows);
    }
    auto reply = rows_reply(status_with_body, req, rendered);
    tx.commit();
    return reply;
  }
  if (wants_single(req) && affected_rowids.size() != 1) {
    fail(http::status::not_acceptable, "PGRST116",
         "Cannot coerce the result to a single JSON object",
         "The result contains " + std::to_string(affected_rowids.size()) + " rows");
  }
  tx.commit();
  (void)ctx;
  return empty_reply(status_without_body);
}

Response handle_insert(ServiceContext& ctx, Request& req) {
  const auto caller = rest_caller(req, ctx);
  const auto& table = table_of(req);
  const auto& owner_column = table.policies.insert_owner_column;
  if (owner_column.empty() || !caller.signed_in()) permission_denied(caller, table);
  auto body = json::parse(req.body(), nullptr, false);
  if (body.is_object()) body = json::array({body});
  if (!body.is_array() || body.empty() ||
      !std::all_of(body.begin(), body.end(), [](const json& o) { return o.is_object(); })) {
    fail(http::status::bad_request, "PGRST102", "Empty or invalid json");
  }
  auto conn = ctx.db->acquire();
  Transaction tx(*conn);
  json rowids = json::array();
  const auto now = iso_now();
  for (auto object : body) {
    for (const auto& [key, value] : object.items()) {
      if (!table.column(key)) {
        fail(http::status::bad_request, "PGRST204",
             "Could not find the '" + key + "' column of '" + table.name + "' in the schema cache");
      }
    }
    if (!object.contains(owner_column)) object[owner_column] = caller.user_id;
    if (object[owner_column] != caller.user_id) {
      fail(http::status::forbidden, "42501",
           "new row violates row-level security policy for table \"" + table.name + "\"");
    }
    if (table.column("id") && !object.contains("id")) object["id"] = new_uuid();
    for (const char* stamp : {"created_at", "updated_at", "saved_at"}) {
      if (table.column(stamp) && !object.contains(stamp)) object[stamp] = now;
    }
    std::string columns;
    std::string placeholders;
    std::vector<Value> values;
    for (const auto& [key, value] : object.items()) {
      columns += (columns.empty() ? "" : ", ") + key;
      values.push_back(body_value(table, *table.column(key), value));
      placeholders += (placeholders.empty() ? "?" : ", ?") + std::to_string(values.size());
    }
    conn->exec("INSERT INTO " + table.name + " (" + columns + ") VALUES (" + placeholders + ")",
               values);
    rowids.push_back(static_cast<std::int64_t>(sqlite3_last_insert_rowid(conn->handle())));
  }
  return finish_write(ctx, req, caller, table, *conn, tx, rowids, http::status::created,
                      http::status::created);
}

Response handle_update(ServiceContext& ctx, Request& req) {
  const auto caller = rest_caller(req, ctx);
  const auto& table = table_of(req);
  const auto body = json::parse(req.body(), nullptr, false);
  if (!body.is_object() || body.empty()) {
    fail(http::status::bad_request, "PGRST102", "Empty or invalid json");
  }
  const auto& p = table.policies;
  bool limited_ok = !p.limited_update.empty();
  for (const auto& [key, value] : body.items()) {
    if (!table.column(key)) {
      fail(http::status::bad_request, "PGRST204",
           "Could not find the '" + key + "' column of '" + table.name + "' in the schema cache");
    }
    if (key == "id" || key == "user_id" || key == "created_at" || key == "moment_id" ||
        key == "invited_by" || key == "phone_number") {
      if (!caller.signed_in()) permission_denied(caller, table);
      fail(http::status::forbidden, "42501", "permission denied for column " + key);
    }
    if (std::find(p.limited_columns.begin(), p.limited_columns.end(), key) ==
        p.limited_columns.end()) {
      limited_ok = false;
    }
  }
  if (!caller.signed_in() || (p.update.empty() && !limited_ok)) permission_denied(caller, table);
  std::string policy = p.update.empty() ? "0" : p.update;
  if (limited_ok) policy = "(" + policy + ") OR (" + p.limited_update + ")";

  auto q = build_query(table, req, false);
  q.params.insert(q.params.begin(), user_param(caller));
  auto conn = ctx.db->acquire();
  Transaction tx(*conn);
  const auto targets = visible_rows(*conn, table, "(" + policy + ") AND " + q.where, q.params);
  const auto rowids = rowids_json(targets);
  if (!targets.empty()) {
    std::string sets;
    std::vector<Value> values;
    for (const auto& [key, value] : body.items()) {
      values.push_back(body_value(table, *table.column(key), value));
      sets += (sets.empty() ? "" : ", ") + key + " = ?" + std::to_string(values.size());
    }
    values.push_back(rowids.dump());
    conn->exec("UPDATE " + table.name + " SET " + sets +
                   " WHERE rowid IN (SELECT value FROM json_each(?" +
                   std::to_string(values.size()) + "))",
               values);
  }
  return finish_write(ctx, req, caller, table, *conn, tx, rowids, http::status::ok,
                      http::status::no_content);
}

Response handle_delete(ServiceContext& ctx, Request& req) {
  const auto caller = rest_caller(req, ctx);
  const auto& table = table_of(req);
  if (!caller.signed_in() || table.policies.remove.empty()) permission_denied(caller, table);
  auto q = build_query(table, req, false);
  q.params.insert(q.params.begin(), user_param(caller));
  auto conn = ctx.db->acquire();
  Transaction tx(*conn);
  const auto targets =
      visible_rows(*conn, table, "(" + table.policies.remove + ") AND " + q.where, q.params);
  const auto rowids = rowids_json(targets);
  std::optional<json> before;
  if (preferences(req).return_mode == "representation") {
    before = render(*conn, caller, outputs_for(table, req), targets);
  }
  conn->exec("DELETE FROM " + table.name + " WHERE rowid IN (SELECT value FROM json_each(?1))",
             {rowids.dump()});
  return finish_write(ctx, req, caller, table, *conn, tx, rowids, http::status::ok,
                      http::status::no_content, before);
}

template <typename F>
Handler guarded(ServiceContext& ctx, F f) {
  return [&ctx, f](Request& req) {
    try {
      return f(ctx, req);
    } catch (const RestFailure& failure) {
      return to_reply(failure);
    } catch (const DbError& e) {
      return db_error_reply(e);
    }
  };
}

}  // namespace

Response to_reply(const RestFailure& f) {
  return rest_error(f.status, f.code, f.message, f.details, f.hint);
}

Response db_error_reply(const DbError& e) {
  switch (e.code()) {
    case SQLITE_CONSTRAINT_UNIQUE:
    case SQLITE_CONSTRAINT_PRIMARYKEY:
      return rest_error(http::status::conflict, "23505",
                        "duplicate key value violates unique constraint", e.what());
    case SQLITE_CONSTRAINT_FOREIGNKEY:
      return rest_error(http::status::conflict, "23503",
                        "insert or update violates a foreign key constraint", e.what());
    case SQLITE_CONSTRAINT_NOTNULL:
      return rest_error(http::status::bad_request, "23502",
                        "null value violates not-null constraint", e.what());
    case SQLITE_CONSTRAINT_CHECK:
      return rest_error(http::status::bad_request, "23514", "new row violates check constraint",
                        e.what());
    default:
      throw e;
  }
}

Caller rest_caller(const Request& request, ServiceContext& context) {
  auto caller = identify_caller(request, context);
  if (!caller) {
    const bool expired = caller.error() == "token expired";
    fail(http::status::unauthorized, expired ? "PGRST303" : "PGRST301",
         expired ? "JWT expired" : "JWT invalid: " + caller.error());
  }
  return caller.value();
}

json row_json(const Table& table, const Row& row) {
  return row_json_impl(table, row);
}

Status register_rest(ServiceContext& ctx) {
  auto& r = ctx.backend;
  r.add(http::verb::get, "/rest/v1/:table", guarded(ctx, handle_get));
  r.add(http::verb::post, "/rest/v1/:table", guarded(ctx, handle_insert));
  r.add(http::verb::patch, "/rest/v1/:table", guarded(ctx, handle_update));
  r.add(http::verb::delete_, "/rest/v1/:table", guarded(ctx, handle_delete));
  return ok_status();
}

}  // namespace keldrin::services
