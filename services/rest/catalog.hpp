// How a module describes the tables the REST engine serves: columns with types, foreign keys
// (by constraint name, for embedding) and the row policies that decide who sees and changes what.
#pragma once

#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace keldrin::services {

enum class ColumnType { text, integer, boolean, json, timestamp };
NLOHMANN_JSON_SERIALIZE_ENUM(ColumnType, {{ColumnType::text, "text"},
                                          {ColumnType::integer, "integer"},
                                          {ColumnType::boolean, "boolean"},
                                          {ColumnType::json, "json"},
                                          {ColumnType::timestamp, "timestamp"}})

// The longest value a column stores unless it says otherwise (its JSON text for a JSON
// column): past anything a person types or a moment's lists hold.
inline constexpr std::size_t kMaxTextBytes = 8 * 1024;
inline constexpr std::size_t kMaxJsonBytes = 1024 * 1024;

struct Column {
  std::string name;
  ColumnType type;
  // What a written value lacks, or nullopt when the column takes it (null always passes);
  // a write of a value it refuses fails as a check constraint would.
  std::function<std::optional<std::string>(const nlohmann::json&)> check = {};
  // The longest value written (text bytes, or the JSON text); 0: the default for its type.
  std::size_t max_bytes = 0;
};

// A many-to-one link from `column` of the owning table to `target_column` of `target_table`.
struct ForeignKey {
  std::string name;
  std::string column;
  std::string target_table;
  std::string target_column;
};

// Row policies are SQL conditions on the row alias "t"; ?1 is the caller's user id (NULL for
// anonymous callers). An empty policy refuses the operation outright.
struct Policies {
  std::string select;
  // Inserts are allowed when set: this column of every new row must be the caller (it is
  // filled in when left out).
  std::string insert_owner_column;
  std::string update;
  std::string remove;
  // Columns a caller may set in an update when only `limited_update` admits the row.
  std::vector<std::string> limited_columns;
  std::string limited_update;
  // Columns no update may change, whoever asks.
  std::vector<std::string> fixed_columns;
};

struct Table {
  std::string name;
  std::vector<Column> columns;
  std::vector<ForeignKey> foreign_keys;
  Policies policies;
  // Updates and deletes of its rows are announced on the change bus (the realtime feed).
  bool announce_changes = false;

  const Column* column(std::string_view name) const;
};

// The tables one REST engine serves.
using Catalog = std::vector<Table>;

const Table* find_table(const Catalog& catalog, std::string_view name);

}  // namespace keldrin::services
