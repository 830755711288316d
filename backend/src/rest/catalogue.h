// What /rest/v1/ may name: the tables, views and functions of schema `public`, their
// columns and parameters, and the foreign keys that embedded resources follow. Loaded
// from PostgreSQL's own catalogue; a request's names are looked up here and only the
// catalogue's spelling, quoted by libpq when the catalogue was loaded, ever reaches SQL.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace tessivo::db {
class Connection;
}

namespace tessivo::rest {

struct Column {
  std::string name;
  std::string ident;    // the name as an SQL identifier ("quoted")
  std::string literal;  // the name as an SQL string literal ('quoted')
  std::string type;     // format_type(), e.g. "timestamp with time zone"
};

struct Table {
  std::string name;
  std::string ident;  // "public"."name"
  std::vector<Column> columns;
  std::vector<std::vector<std::string>> unique_keys;  // primary key and unique constraints
  const Column* column(std::string_view name) const;
  bool is_unique(const std::vector<std::string>& columns) const;
};

struct ForeignKey {
  std::string name;  // the constraint's name, usable as an embedding hint
  std::string table;
  std::vector<std::string> columns;
  std::string ref_table;
  std::vector<std::string> ref_columns;
};

struct Function {
  enum class Returns { scalar, scalar_set, row, row_set, nothing };
  struct Param {
    std::string name;
    std::string ident;
    std::string type;  // the declared type, used to read the argument from JSON
    bool has_default = false;
  };
  std::string name;
  std::string ident;          // "public"."name"
  std::vector<Param> params;  // input parameters in order
  Returns returns = Returns::scalar;
  std::vector<Column> columns;  // the result's columns for row and row_set
  bool variadic = false;
};

// How an embedded resource joins its parent: parent.columns[i] = child.columns[i].
struct Relationship {
  const Table* target = nullptr;
  std::vector<std::string> parent_columns;
  std::vector<std::string> target_columns;
  bool to_one = false;  // an object (many-to-one, one-to-one) instead of an array
  std::string constraint;
};

class Catalogue {
 public:
  const Table* table(std::string_view name) const;
  std::vector<const Function*> functions(std::string_view name) const;
  // The foreign keys between `from` and `to` in either direction, narrowed by `hint` (a
  // constraint name or a column of the key) when one is given.
  std::vector<Relationship> relationships(const Table& from, const Table& to,
                                          const std::optional<std::string>& hint) const;

  std::chrono::steady_clock::time_point loaded_at{};

  // Loads the catalogue; throws db::QueryError on failure.
  static Catalogue load(db::Connection& conn);
  std::unordered_map<std::string, Table> tables;
  std::unordered_multimap<std::string, Function> function_map;
  std::vector<ForeignKey> foreign_keys;
};

// The catalogue's JSON document parsed; `quote` gives an SQL identifier for a name.
Catalogue catalogue_from_json(std::string_view json,
                              const std::function<std::string(std::string_view)>& quote);

// 'text' as an SQL string literal (standard_conforming_strings is on in every
// supported PostgreSQL).
std::string sql_literal(std::string_view text);

}  // namespace tessivo::rest
