// Turns a parsed /rest/v1/ request into one SQL statement. Pure: the catalogue decides
// which names exist, and only its quoted spellings reach the SQL text; every value from
// the request (filter values, limits, JSON bodies, function arguments, even the JSON
// keys of aliases) is a bind parameter. The SQL text therefore depends only on the
// request's shape, so equal shapes share one prepared statement.
//
// The statement's answer is built by PostgreSQL: one row of (body text, rows in the
// body, total or null), or, for writes that return nothing, no row at all.
#pragma once

#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "rest/catalogue.h"
#include "rest/errors.h"
#include "rest/negotiation.h"
#include "rest/query_params.h"

namespace tessivo::rest {

enum class Action { read, insert, update, remove, call };

// Rows a read answers at most, as the hosted service's default: a request without a
// limit (or with a larger one) gets this many.
inline constexpr std::int64_t kMaxRows = 1000;

struct PlanInput {
  Action action = Action::read;
  std::string_view target;  // the table or function, decoded
  const QueryParams* query = nullptr;
  Preferences prefer;
  MediaType media;
  // Writes: the body (an object, or an array of objects for inserts). Calls: the
  // arguments object.
  const nlohmann::json* body = nullptr;
  bool get_call = false;  // a function called with GET/HEAD: arguments from the query
};

struct Plan {
  std::string sql;
  std::vector<std::optional<std::string>> params;
  bool returns_rows = true;  // false: a write with return=minimal (a bare command)
  bool read_only = false;    // run in a read-only transaction (GET and HEAD)
  enum class Shape {
    array,    // a JSON array of rows
    object,   // a function returning one row: the object itself (or null)
    scalar,   // a function returning one value
    nothing,  // a function returning void
  };
  Shape shape = Shape::array;
};

Expected<Plan, ApiError> plan(const Catalogue& catalogue, const PlanInput& input);

}  // namespace tessivo::rest
