// Error answers of /rest/v1/ in the shape @supabase/postgrest-js reads: a JSON body
// with `code`, `message`, `details` and `hint` (null when absent), and the HTTP status
// PostgREST gives for the same failure. Codes PGRST1xx are problems with the request
// itself, PGRST2xx names the catalogue does not have, PGRST3xx the caller's token;
// database failures carry their SQLSTATE.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "db/connection.h"

namespace tessivo::rest {

struct ApiError {
  unsigned status = 400;
  std::string code;
  std::string message;
  std::optional<std::string> details;
  std::optional<std::string> hint;
  std::vector<std::pair<std::string, std::string>> headers;  // e.g. WWW-Authenticate
};

// A value or the error to answer with.
template <class T>
class Result {
 public:
  Result(T value) : state_(std::move(value)) {}
  Result(ApiError error) : state_(std::move(error)) {}
  explicit operator bool() const { return state_.index() == 0; }
  T& value() { return std::get<0>(state_); }
  const T& value() const { return std::get<0>(state_); }
  T& operator*() { return value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  const ApiError& error() const { return std::get<1>(state_); }

 private:
  std::variant<T, ApiError> state_;
};

// The request could not be parsed (PGRST100, 400). `what` names the part, e.g.
// "filter (eq.1)"; `column` is 1-based.
ApiError parse_error(std::string_view what, std::size_t column, std::string details);
// A feature of the PostgREST syntax this server does not offer (PGRST127, 400).
ApiError not_implemented(std::string details);
// PGRST102: the body is not JSON of the expected shape.
ApiError invalid_body(std::string message);
// A column the relation does not have, worded as PostgreSQL words it (42703, 400).
ApiError undefined_column(std::string_view relation, std::string_view column);

// The HTTP status PostgREST gives a database error. `signed_in` tells 403 from 401
// for 42501.
unsigned status_for_sqlstate(std::string_view sqlstate, std::string_view message, bool signed_in);
ApiError from_db_error(const db::Error& error, bool signed_in);

}  // namespace tessivo::rest
