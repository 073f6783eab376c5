#include <map>
#include <set>

#include "services/rest/engine.hpp"

// Select lists: resolving them against the catalog (columns and embedded tables) and rendering
// the rows that the access rules let the caller see.
namespace keldrin::services::rest {
namespace {

std::vector<Output> resolve(const Catalog& catalog, const Table& table,
                            const std::vector<SelectItem>& items);

Output column_output(std::string key, const Column& column) {
  Output out;
  out.key = std::move(key);
  out.column = &column;
  return out;
}

Output resolve_embed(const Catalog& catalog, const Table& source, const SelectItem& item) {
  struct Candidate {
    const ForeignKey* fk;
    const Table* target;
    bool to_one;
  };
  std::vector<Candidate> candidates;
  const Table* named = find_table(catalog, item.name);
  for (const auto& fk : source.foreign_keys) {
    if (fk.column == item.name || (named && fk.target_table == named->name)) {
      candidates.push_back({&fk, find_table(catalog, fk.target_table), true});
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
  out.children = resolve(catalog, *c.target, item.children);
  return out;
}

std::vector<Output> resolve(const Catalog& catalog, const Table& table,
                            const std::vector<SelectItem>& items) {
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
        outputs.push_back(resolve_embed(catalog, table, item));
        break;
    }
  }
  return outputs;
}

}  // namespace

std::vector<Row> visible_rows(Connection& conn, const Table& table, const std::string& condition,
                              const std::vector<Value>& params, const std::string& order) {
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

bool wants_single(const Request& req) {
  return req.header("accept").find("application/vnd.pgrst.object+json") != std::string::npos;
}

std::vector<Output> outputs_for(const Catalog& catalog, const Table& table, const Request& req) {
  auto items = parse_select(req.query_value("select").value_or("*"));
  if (!items) fail(http::status::bad_request, "PGRST100", items.error());
  return resolve(catalog, table, items.value());
}

Response rows_reply(http::status status, const Request& req, json rows, std::int64_t first) {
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
  const auto n = static_cast<std::int64_t>(rows.size());
  auto res = json_reply(status, rows);
  res.set(http::field::content_range,
          n == 0 ? std::string("*/*")
                 : std::to_string(first) + "-" + std::to_string(first + n - 1) + "/*");
  return res;
}

}  // namespace keldrin::services::rest
