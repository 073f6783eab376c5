/*
 * Turns a select list into a tree of outputs and stored rows into the JSON of a reply. outputs_for
 * parses the list and resolve binds it to the catalog, recursing through resolve_embed for each
 * nested table. render then walks that tree level by level: visible_rows fetches the rows behind
 * one embed, and finished levels are copied into the rows above them. The outputs keep pointers
 * into the catalog, which must therefore outlive them. One ReplySize is shared by all levels of a
 * render, and json_bytes supplies the lengths it adds up.
 */
#include <charconv>
#include <iterator>
#include <map>
#include <set>

#include "services/rest/engine.hpp"

// Select lists: resolving them against the catalog (columns and embedded tables) and rendering
// the rows that the access rules let the caller see.
namespace keldrin::services::rest {
namespace {

// Declared ahead because it and resolve_embed call each other, once per level of nesting.
std::vector<Output> resolve(const Catalog& catalog, const Table& table,
                            const std::vector<SelectItem>& items);

Output column_output(std::string key, const Column& column) {
  Output out;
  out.key = std::move(key);
  out.column = &column;
  return out;
}

// Finds the one foreign key that links `source` to the name asked for, looking from both sides.
// None left is a 400, several are a 300 that lists them.
Output resolve_embed(const Catalog& catalog, const Table& source, const SelectItem& item) {
  struct Candidate {
    const ForeignKey* fk;
    const Table* target;
    bool to_one;
  };
  std::vector<Candidate> candidates;
  const Table* named = find_table(catalog, item.name);
  // The key sits on the source row, so at most one target row belongs to it. The name may be the
  // target table or the key's own column.
  for (const auto& fk : source.foreign_keys) {
    if (fk.column == item.name || (named && fk.target_table == named->name)) {
      candidates.push_back({&fk, find_table(catalog, fk.target_table), true});
    }
  }
  // The key sits on the other table, so many of its rows may point here. A table that refers to
  // itself is a candidate in both directions, and a hint keeps both, since they share one key.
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
  // fail throws, so exactly one candidate is left here.
  const auto& c = candidates.front();
  Output out;
  out.key = item.alias.empty() ? item.name : item.alias;
  out.target = c.target;
  out.to_one = c.to_one;
  // With a key posts.author to users.id, embedding users in posts gives local author and remote
  // id; embedding posts in users gives local id and remote author.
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

// `params` must begin with the caller's id, or null, because policies read it as ?1; values of the
// condition start at ?2. The policy and the condition each have their own parentheses, so an OR
// inside one cannot widen the other. A table without a select policy shows no rows.
std::vector<Row> visible_rows(Connection& conn, const Table& table, const std::string& condition,
                              const std::vector<Value>& params, const std::string& order) {
  std::string sql = "SELECT t.rowid AS \"__rowid\", t.* FROM " + table.name + " t WHERE (" +
                    (table.policies.select.empty() ? "?1 IS NULL AND 0" : table.policies.select) +
                    ") AND (" + condition + ")";
  // Appended as it stands, so a given order brings its own leading space and may carry a limit
  // after it, as handle_get's does.
  sql += order.empty() ? " ORDER BY t.rowid" : order;
  return conn.query(sql, params);
}

namespace {

// The length of `text` as a JSON string in a reply: its quotes and escapes counted.
std::size_t string_bytes(std::string_view text) {
  // Starts with the two quotes. The text say "hi" has 8 characters, two of them escaped, and
  // counts 2 + 6 + 4 = 12.
  std::size_t n = 2;
  for (const char c : text) {
    // Where char is signed, bytes of non-ASCII text are negative and would pass for control
    // characters below.
    const auto byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\' || c == '\b' || c == '\f' || c == '\n' || c == '\r' || c == '\t') {
      n += 2;
    } else if (byte < 0x20) {
      n += 6;
    } else {
      n += 1;
    }
  }
  return n;
}

// Separators between `n` elements of an array or members of an object.
std::size_t commas(std::size_t n) {
  // Without the test, n = 0 would wrap around to a huge count.
  return n > 1 ? n - 1 : 0;
}

// The JSON built for one reply, embeds and each copy of them included, counted before it is
// built: past the limit the request fails instead of building on (an embed that leads back to
// its own table copies each level into every row above it, and grows as a power of the rows).
class ReplySize {
 public:
  explicit ReplySize(std::size_t limit) : limit_(limit) {}
  void add(std::size_t bytes) {
    used_ += bytes;
    // A level counts when it is built and again in each row it is copied into, so the sum can pass
    // the limit before the final text would. db_error_reply turns this error into a reply with a
    // hint to ask for less.
    if (used_ > limit_) {
      throw DbError(SQLITE_TOOBIG,
                    "the reply would be larger than " + std::to_string(limit_) + " bytes");
    }
  }

 private:
  std::size_t limit_;
  std::size_t used_ = 0;
};

// Rows of an embedded level by their key, and the rows one key finds.
using KeyIndex = std::multimap<std::string, std::size_t>;
using KeyRange = std::pair<KeyIndex::const_iterator, KeyIndex::const_iterator>;

// Both lists run in step: the index a KeyIndex holds is valid in either.
struct Rendered {
  json rows = json::array();
  std::vector<std::size_t> bytes;  // each row's length in the reply
};

Rendered render_level(Connection& conn, const Caller& caller, const std::vector<Output>& outputs,
                      const std::vector<Row>& rows, ReplySize& size) {
  // Each embed is one query for all rows of this level; its rows are found by their key.
  std::vector<Rendered> embedded(outputs.size());
  // Parallel to `outputs`, like `embedded`; the entries of plain columns stay empty.
  std::vector<KeyIndex> by_key(outputs.size());
  for (std::size_t i = 0; i < outputs.size(); ++i) {
    const auto& out = outputs[i];
    if (!out.target) continue;
    json keys = json::array();
    std::set<std::string> seen;
    for (const auto& row : rows) {
      // A null key refers to no row. Repeated keys are sent once, so a hundred rows with one
      // author ask for one value.
      if (row.is_null(out.local)) continue;
      if (seen.insert(row.text(out.local)).second) keys.push_back(row.text(out.local));
    }
    if (keys.empty()) continue;
    // The embedded table's own policy applies to the same caller: a hidden to-one row comes out as
    // null, and hidden rows are absent from a list.
    const auto sub_rows =
        visible_rows(conn, *out.target, "t." + out.remote + " IN (SELECT value FROM json_each(?2))",
                     {user_param(caller), keys.dump()});
    embedded[i] = render_level(conn, caller, out.children, sub_rows, size);
    for (std::size_t j = 0; j < sub_rows.size(); ++j) {
      // Equal keys keep their insertion order, so each list follows the rowid order of the query.
      by_key[i].emplace(sub_rows[j].text(out.remote), j);
    }
  }
  Rendered result;
  size.add(2);
  for (const auto& row : rows) {
    // Building a reply is part of the request's work, and counts toward its time.
    conn.check_deadline();
    json object = json::object();
    // Braces and commas first, then each member. {"id":7,"tags":[]} counts 2 + 1, then 4 + 1 + 1
    // for id and 6 + 1 + 2 for tags: 18.
    std::size_t bytes = 2 + commas(outputs.size());
    std::vector<KeyRange> matches(outputs.size());
    for (std::size_t i = 0; i < outputs.size(); ++i) {
      const auto& out = outputs[i];
      bytes += string_bytes(out.key) + 1;
      if (out.column) {
        auto value = value_json(out.column->type, row[out.column->name]);
        bytes += json_bytes(value);
        object[out.key] = std::move(value);
        continue;
      }
      const auto key = row.is_null(out.local) ? std::string() : row.text(out.local);
      const KeyIndex& index = by_key[i];
      const KeyRange match =
          key.empty() ? KeyRange{index.end(), index.end()} : index.equal_range(key);
      matches[i] = match;
      if (out.to_one) {
        // Four is the length of null.
        bytes += match.first == match.second ? 4 : embedded[i].bytes[match.first->second];
      } else {
        bytes += 2 + commas(static_cast<std::size_t>(std::distance(match.first, match.second)));
        for (auto it = match.first; it != match.second; ++it)
          bytes += embedded[i].bytes[it->second];
      }
    }
    // Measured before a copy of any embed is made.
    size.add(bytes + (result.bytes.empty() ? 0 : 1));
    for (std::size_t i = 0; i < outputs.size(); ++i) {
      const auto& out = outputs[i];
      if (!out.target) continue;
      const auto [begin, end] = matches[i];
      if (out.to_one) {
        object[out.key] = begin == end ? json(nullptr) : embedded[i].rows[begin->second];
      } else {
        json list = json::array();
        // Copied, not moved, because several rows of this level may share one embedded row.
        for (auto it = begin; it != end; ++it) list.push_back(embedded[i].rows[it->second]);
        object[out.key] = std::move(list);
      }
    }
    result.rows.push_back(std::move(object));
    // Leaves out the comma before the row, since a level above places the row among separators of
    // its own.
    result.bytes.push_back(bytes);
  }
  return result;
}

}  // namespace

json render(Connection& conn, const Caller& caller, const std::vector<Output>& outputs,
            const std::vector<Row>& rows) {
  ReplySize size(conn.limits().reply_bytes);
  return std::move(render_level(conn, caller, outputs, rows, size).rows);
}

// Matches anywhere in the header, so the type may stand in a list or carry parameters.
bool wants_single(const Request& req) {
  return req.header("accept").find("application/vnd.pgrst.object+json") != std::string::npos;
}

std::vector<Output> outputs_for(const Catalog& catalog, const Table& table, const Request& req) {
  auto items = parse_select(req.query_value("select").value_or("*"));
  if (!items) fail(http::status::bad_request, "PGRST100", items.error());
  return resolve(catalog, table, items.value());
}

// `first` is the offset of the first row, used for the range header of a list. A single-object
// request fails with 406 on zero rows as well as on several.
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

namespace keldrin::services {

// Measures without building the text, so it must agree with how the library writes each kind of
// value.
std::size_t json_bytes(const nlohmann::json& value) {
  using nlohmann::json;
  using rest::commas;
  using rest::string_bytes;
  switch (value.type()) {
    case json::value_t::string:
      return string_bytes(value.get_ref<const std::string&>());
    case json::value_t::boolean:
      return value.get<bool>() ? 4 : 5;
    case json::value_t::null:
      return 4;
    case json::value_t::number_integer:
    case json::value_t::number_unsigned: {
      // Room for the longest 64-bit values, 20 characters either way. Unsigned numbers are read as
      // such, since those past the signed range would turn negative.
      char digits[24];
      const auto written =
          value.is_number_unsigned()
              ? std::to_chars(std::begin(digits), std::end(digits), value.get<std::uint64_t>())
              : std::to_chars(std::begin(digits), std::end(digits), value.get<std::int64_t>());
      return static_cast<std::size_t>(written.ptr - digits);
    }
    case json::value_t::array: {
      std::size_t n = 2 + commas(value.size());
      for (const auto& element : value) n += json_bytes(element);
      return n;
    }
    case json::value_t::object: {
      std::size_t n = 2 + commas(value.size());
      for (auto it = value.begin(); it != value.end(); ++it) {
        n += string_bytes(it.key()) + 1 + json_bytes(it.value());
      }
      return n;
    }
    default:
      // The length of a floating-point number depends on the digits the library picks, so it is
      // written out and measured.
      return value.dump().size();
  }
}

}  // namespace keldrin::services
