/*
 * Turns the query parameters of a table request into the parts of a SQL statement: an AND-ed
 * condition, its bound values, an ORDER BY list and a LIMIT clause. The parameters are read in one
 * pass, and parse_filter and parse_order split their text before column names are looked up in the
 * table. Filter operands travel as bound parameters, while names and operators enter the SQL text
 * after those checks. A problem ends the pass through fail or no_column, neither of which returns,
 * so no partial Query reaches the caller.
 */
#include <charconv>
#include <map>
#include <optional>

#include "services/rest/engine.hpp"

// The query string of a table request: column filters, order, limit and offset, as SQL with
// bound parameters.
namespace keldrin::services::rest {

// The counters live outside the loop because their limits hold for the whole request, not for one
// parameter. If limit or offset occurs twice, the last one read wins, whereas repeated filters
// narrow the result further.
Query build_query(const Table& table, const Request& req, bool allow_order) {
  Query q;
  std::vector<std::string> clauses;
  std::optional<std::int64_t> limit;
  std::optional<std::int64_t> offset;
  std::size_t filter_count = 0;
  std::size_t order_items = 0;
  std::size_t contains_items = 0;
  for (const auto& [key, value] : req.query) {
    if (key == "select" || key == "columns") continue;
    if (key == "order") {
      if (!allow_order) continue;
      auto items = parse_order(value);
      if (!items) fail(http::status::bad_request, "PGRST100", items.error());
      if ((order_items += items.value().size()) > kMaxOrderItems) {
        fail(http::status::bad_request, "PGRST100",
             "too many order items (at most " + std::to_string(kMaxOrderItems) + " per request)");
      }
      for (const auto& item : items.value()) {
        if (!table.column(item.column)) no_column(table, item.column);
        // With no explicit nulls option, nulls go last when ascending and first when descending,
        // as in PostgreSQL. SQLite's IS NULL yields 0 or 1, so sorting that term ASC puts nulls
        // last: "a.desc" becomes "(t.a IS NULL) DESC, t.a DESC".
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
      // The number must fill the whole value: "10x", an empty value, a negative number and one too
      // large for 64 bits are refused.
      if (ec != std::errc() || ptr != value.data() + value.size() || n < 0) {
        fail(http::status::bad_request, "PGRST100", "failed to parse " + key + " parameter");
      }
      (key == "limit" ? limit : offset) = n;
      continue;
    }
    // Every filter is a term of one SQL condition, and every cs element a term inside it:
    // SQLite refuses a condition past its expression depth, and a text that long would sit
    // in the statement cache. Refused here, in the shape the client reads.
    if (++filter_count > kMaxFilters) {
      fail(http::status::bad_request, "PGRST100",
           "too many filters (at most " + std::to_string(kMaxFilters) + " per request)");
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
    if (f.op == "in" && f.values.size() > kMaxInItems) {
      fail(http::status::bad_request, "PGRST100",
           "too many values in the in filter on " + key + " (at most " +
               std::to_string(kMaxInItems) + ")");
    }
    if (f.op == "cs" && (contains_items += f.values.size()) > kMaxContainsItems) {
      fail(http::status::bad_request, "PGRST100",
           "too many values in the cs filters (at most " + std::to_string(kMaxContainsItems) +
               " per request, all cs filters together)");
    }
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
      // The list is bound as one JSON text, so its length adds no SQL terms. Integers stay JSON
      // numbers because SQLite doesn't treat 3 and '3' from json_each as equal. An empty list
      // binds "[]", which matches no row.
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
      // json_each also yields a row for a lone scalar, so without this test a column holding "a"
      // would match cs.{a}. An empty cs list leaves just this test and matches every array.
      clause = "json_type(" + col + ") = 'array'";
      for (const auto& v : f.values) {
        clause += " AND EXISTS (SELECT 1 FROM json_each(" + col +
                  ") WHERE json_each.value = " + q.next_param(v) + ")";
      }
    } else {
      static const std::map<std::string, std::string> ops = {
          {"eq", "="}, {"neq", "<>"}, {"gt", ">"}, {"gte", ">="}, {"lt", "<"}, {"lte", "<="}};
      // ops.at finds its key because parse_filter lets through only these six operators besides
      // in, cs and is.
      clause = col + " " + ops.at(f.op) + " " +
               q.next_param(text_value(table, *column, f.values.front()));
    }
    // The negation covers the whole clause: not.cs.{a,b} keeps an array that lacks either element,
    // not only one that lacks both.
    clauses.push_back(f.negate ? "NOT (" + clause + ")" : clause);
  }
  // The condition starts as "1", so every clause can be appended with AND, and a request without
  // filters keeps a valid WHERE.
  for (const auto& c : clauses) q.where += " AND (" + c + ")";
  // SQLite takes OFFSET only after a LIMIT, whichever order the query string named them in;
  // -1 is no limit.
  if (limit || offset) {
    q.limit = " LIMIT " + std::to_string(limit.value_or(-1));
    if (offset) q.limit += " OFFSET " + std::to_string(*offset);
  }
  q.offset = offset.value_or(0);
  return q;
}

}  // namespace keldrin::services::rest
