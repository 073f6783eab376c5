/*
 * Turns a JSON request into SQL on one table and answers with either the affected rows or an empty
 * reply. An insert checks and completes each object before storing it; an update or delete first
 * selects the rows that both the table's policy and the request's filter allow, then works on that
 * fixed list of rowids. All three end in finish_write, which commits only once the reply's checks
 * have passed. Updates and deletes also collect row changes inside the transaction and publish
 * them afterwards.
 */
#include <algorithm>

#include "services/core/clock.hpp"
#include "services/core/ids.hpp"
#include "services/core/json_text.hpp"
#include "services/rest/engine.hpp"

// Inserts, updates and deletes, each in one transaction under the table's access rules.
namespace keldrin::services::rest {
namespace {

struct Preferences {
  std::string return_mode = "minimal";
};

// The body of a write; invalid or too deeply nested JSON is refused before anything is stored.
json request_json(const Request& req) {
  auto body = parse_json(req.body());
  if (!body) fail(http::status::bad_request, "PGRST102", "Empty or invalid json", body.error());
  return std::move(body).value();
}

// The header is searched as plain text, so other preferences in it are ignored. With both values
// present, headers-only wins because it is tested last.
Preferences preferences(const Request& req) {
  Preferences p;
  const auto header = req.header("prefer");
  if (header.find("return=representation") != std::string::npos) p.return_mode = "representation";
  if (header.find("return=headers-only") != std::string::npos) p.return_mode = "headers-only";
  return p;
}

// Statements unpack this list with json_each, so a whole set of rows needs one bound parameter:
// rowids 4 and 9 travel as [4,9].
json rowids_json(const std::vector<Row>& rows) {
  json ids = json::array();
  for (const auto& r : rows) ids.push_back(r.integer("__rowid"));
  return ids;
}

Response finish_write(const Engine& engine, Request& req, const Caller& caller, const Table& table,
                      Connection& conn, Transaction& tx, const json& affected_rowids,
                      http::status status_with_body, http::status status_without_body,
                      std::optional<json> rows_before = std::nullopt) {
  const auto prefs = preferences(req);
  json rendered;
  if (prefs.return_mode == "representation") {
    // A delete hands in its rows already rendered, since by now they can no longer be read.
    if (rows_before) {
      rendered = *rows_before;
    } else {
      const auto outputs = outputs_for(engine.catalog, table, req);
      const auto rows = visible_rows(conn, table, "t.rowid IN (SELECT value FROM json_each(?2))",
                                     {user_param(caller), affected_rowids.dump()});
      // A written row the caller may not read back refuses the whole write: 3 rowids with 2
      // visible rows ends here, ahead of the commit.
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
  // With no rows to send, the demand for a single object is still checked before committing, so an
  // update that matched 0 or 2 rows is refused instead of stored.
  if (wants_single(req) && affected_rowids.size() != 1) {
    fail(http::status::not_acceptable, "PGRST116",
         "Cannot coerce the result to a single JSON object",
         "The result contains " + std::to_string(affected_rowids.size()) + " rows");
  }
  tx.commit();
  return empty_reply(status_without_body);
}

// The rows as they now stand, for the change bus, read inside the write's transaction.
std::vector<RowChange> row_changes(Connection& conn, const Table& table, const json& rowids,
                                   const std::string& type) {
  std::vector<RowChange> changes;
  if (!table.announce_changes) return changes;
  const auto now = iso_now();
  for (const auto& row : conn.query(
           "SELECT * FROM " + table.name + " WHERE rowid IN (SELECT value FROM json_each(?1))",
           {rowids.dump()})) {
    const auto record = row_json(table, row);
    // A delete carries its row in the fourth field and leaves the third empty; other types do the
    // reverse.
    changes.push_back(type == "DELETE" ? RowChange{table.name, type, json::object(), record, now}
                                       : RowChange{table.name, type, record, json::object(), now});
  }
  return changes;
}

// Announced only once the write has been committed.
Response announced(const Engine& engine, Response reply, const std::vector<RowChange>& changes) {
  for (const auto& change : changes) engine.services.changes.publish(change);
  return reply;
}

}  // namespace

Response handle_insert(const Engine& engine, Request& req) {
  auto [conn, caller, table] = open_table(engine, req);
  const auto& owner_column = table.policies.insert_owner_column;
  if (owner_column.empty() || !caller.signed_in()) permission_denied(caller, table);
  auto body = request_json(req);
  if (body.is_object()) body = json::array({body});
  if (!body.is_array() || body.empty() ||
      !std::all_of(body.begin(), body.end(), [](const json& o) { return o.is_object(); })) {
    fail(http::status::bad_request, "PGRST102", "Empty or invalid json");
  }
  // One insert is one transaction holding the write lock; the rows of one request are
  // bounded so that it stays short.
  if (body.size() > kMaxInsertRows) {
    fail(http::status::payload_too_large, "PGRST102",
         "too many rows in one insert (at most " + std::to_string(kMaxInsertRows) + ")");
  }
  Transaction tx(*conn);
  json rowids = json::array();
  const auto now = iso_now();
  for (auto object : body) {
    // Keys later become column names in the SQL text, where they cannot be bound as parameters, so
    // each must first name a known column.
    for (const auto& [key, value] : object.items()) {
      if (!table.column(key)) {
        fail(http::status::bad_request, "PGRST204",
             "Could not find the '" + key + "' column of '" + table.name + "' in the schema cache");
      }
    }
    // A missing owner is filled in with the caller; one that is given, even null, must equal the
    // caller's id.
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
    // Name, value and placeholder are added in the same pass so that they stay aligned: keys id
    // and title give "id, title" and "?1, ?2".
    for (const auto& [key, value] : object.items()) {
      columns += (columns.empty() ? "" : ", ") + key;
      values.push_back(body_value(table, *table.column(key), value));
      placeholders += (placeholders.empty() ? "?" : ", ?") + std::to_string(values.size());
    }
    conn->exec("INSERT INTO " + table.name + " (" + columns + ") VALUES (" + placeholders + ")",
               values);
    // SQLite keeps this per connection and the next insert overwrites it, so it is read after each
    // row.
    rowids.push_back(static_cast<std::int64_t>(sqlite3_last_insert_rowid(conn->handle())));
  }
  return finish_write(engine, req, caller, table, *conn, tx, rowids, http::status::created,
                      http::status::created);
}

Response handle_update(const Engine& engine, Request& req) {
  auto [conn, caller, table] = open_table(engine, req);
  const auto body = request_json(req);
  if (!body.is_object() || body.empty()) {
    fail(http::status::bad_request, "PGRST102", "Empty or invalid json");
  }
  const auto& p = table.policies;
  // The limited rule applies only if the table has one and each key in the body is a limited
  // column; a single other key turns it off.
  bool limited_ok = !p.limited_update.empty();
  for (const auto& [key, value] : body.items()) {
    if (!table.column(key)) {
      fail(http::status::bad_request, "PGRST204",
           "Could not find the '" + key + "' column of '" + table.name + "' in the schema cache");
    }
    if (std::find(p.fixed_columns.begin(), p.fixed_columns.end(), key) != p.fixed_columns.end()) {
      if (!caller.signed_in()) permission_denied(caller, table);
      fail(http::status::forbidden, "42501", "permission denied for column " + key);
    }
    if (std::find(p.limited_columns.begin(), p.limited_columns.end(), key) ==
        p.limited_columns.end()) {
      limited_ok = false;
    }
  }
  if (!caller.signed_in() || (p.update.empty() && !limited_ok)) permission_denied(caller, table);
  // "0" is false in SQL, so without a general update policy only the limited rule can match: rule
  // L gives "(0) OR (L)".
  std::string policy = p.update.empty() ? "0" : p.update;
  if (limited_ok) policy = "(" + policy + ") OR (" + p.limited_update + ")";

  auto q = build_query(table, req, false);
  q.params.insert(q.params.begin(), user_param(caller));
  Transaction tx(*conn);
  // The brackets around the policy matter: AND binds tighter than OR, so without them rows could
  // match one half of the policy and skip the filter.
  const auto targets = visible_rows(*conn, table, "(" + policy + ") AND " + q.where, q.params);
  // Rowids are fixed before the update, because the new values may stop a row from matching the
  // filter.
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
  const auto changes = row_changes(*conn, table, rowids, "UPDATE");
  // The arguments are evaluated first, so finish_write has committed before announced publishes;
  // if it throws, nothing goes out.
  return announced(engine,
                   finish_write(engine, req, caller, table, *conn, tx, rowids, http::status::ok,
                                http::status::no_content),
                   changes);
}

Response handle_delete(const Engine& engine, Request& req) {
  auto [conn, caller, table] = open_table(engine, req);
  if (!caller.signed_in() || table.policies.remove.empty()) permission_denied(caller, table);
  auto q = build_query(table, req, false);
  q.params.insert(q.params.begin(), user_param(caller));
  Transaction tx(*conn);
  const auto targets =
      visible_rows(*conn, table, "(" + table.policies.remove + ") AND " + q.where, q.params);
  const auto rowids = rowids_json(targets);
  std::optional<json> before;
  // Both the reply and the changes must be taken before the DELETE, while the rows still exist.
  if (preferences(req).return_mode == "representation") {
    before = render(*conn, caller, outputs_for(engine.catalog, table, req), targets);
  }
  const auto changes = row_changes(*conn, table, rowids, "DELETE");
  // Without targets the list is [] and json_each yields no rowids, so nothing is deleted.
  conn->exec("DELETE FROM " + table.name + " WHERE rowid IN (SELECT value FROM json_each(?1))",
             {rowids.dump()});
  return announced(engine,
                   finish_write(engine, req, caller, table, *conn, tx, rowids, http::status::ok,
                                http::status::no_content, before),
                   changes);
}

}  // namespace keldrin::services::rest
