// The query language of the REST layer, as the client library writes it: select lists with
// embedded resources, column filters and orders. Parsing only; rest.cpp runs the queries.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "keldrin/base/result.hpp"

namespace keldrin::services {

struct SelectItem {
  enum class Kind { star, column, embed };
  Kind kind = Kind::column;
  std::string alias;                 // output key; empty means the name
  std::string name;                  // column, or the embedded table / foreign-key column
  std::string hint;                  // after "!": a foreign-key constraint or column name
  std::vector<SelectItem> children;  // the embed's own select list
};

// Levels of embedding below the top list, and items in the whole select list: the page
// embeds two levels deep at most and names a few dozen columns.
inline constexpr std::size_t kMaxSelectDepth = 8;
inline constexpr std::size_t kMaxSelectItems = 256;

Result<std::vector<SelectItem>> parse_select(std::string_view text);

struct Filter {
  std::string column;
  bool negate = false;
  std::string op;                   // eq neq gt gte lt lte in cs is
  std::vector<std::string> values;  // one value, or the elements of in / cs
};

// `column` is the query key, `text` its value ("eq.x", "not.in.(a,b)", ...).
Result<Filter> parse_filter(std::string_view column, std::string_view text);

struct OrderItem {
  std::string column;
  bool descending = false;
  int nulls = 0;  // 0 default, -1 nulls first, 1 nulls last
};

Result<std::vector<OrderItem>> parse_order(std::string_view text);

// "(a,b,\"x,y\")" and "{a,b c}" lists: comma-separated, elements optionally double-quoted
// with backslash escapes.
Result<std::vector<std::string>> parse_list(std::string_view text, char open, char close);

bool is_identifier(std::string_view name);

}  // namespace keldrin::services
