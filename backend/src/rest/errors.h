// Error answers of /rest/v1/ in the shape @supabase/postgrest-js reads: a JSON body
// with `code`, `message`, `details` and `hint` (null when absent), and the HTTP status
// PostgREST gives for the same failure.
//
// Every failure this server words itself is one ErrorKind, and errors.cpp holds the
// one table of them: code, status and the texts, with {0}, {1}, … standing for the
// arguments given to api_error(). Codes PGRST1xx are problems with the request itself,
// PGRST2xx names the catalogue does not have, PGRST3xx the caller's token; database
// failures carry their SQLSTATE (from_db_error).
#pragma once

#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "db/connection.h"
#include "util/expected.h"

namespace tessivo::rest {

enum class ErrorKind {
  // The request.
  unparsable,             // {0} what, {1} column (1-based), {2} why
  rpc_method,             // {0} the method
  invalid_body,           // {0} what is wrong
  range_unsatisfiable,    // {0} which bound
  unknown_schema,         // {0} the schema asked for
  unacceptable_media,     // {0} the media types offered
  unsupported_body_type,  // {0} the Content-Type
  not_embedded,           // {0} the name
  unsupported_single,     // {0} rows
  unsupported_method,     // {0} the method
  invalid_path,           //
  root_disabled,          //
  not_implemented,        // {0} what is not offered
  // Names the catalogue does not have.
  no_relationship,         // {0} parent, {1} child, {2} "' using the hint '<hint>" or ""
  ambiguous_relationship,  // {0} parent, {1} child, {2} the candidates
  no_function,             // {0} name, {1} the arguments in the message, {2} in the details
  ambiguous_function,      // {0} name
  no_column,               // {0} table, {1} column
  no_table,                // {0} name
  undefined_column,        // {0} relation, {1} column (worded as PostgreSQL words it)
  // The caller's token.
  jwt_expired,
  jwt_not_yet_valid,
  jwt_bad_algorithm,
  jwt_bad_signature,
  jwt_empty,
  jwt_parts,        // {0} how many parts
  jwt_undecodable,  // {0} why, or ""
  // The database could not be reached, or every connection is taken.
  database_unreachable,
  database_busy,
  // The database's own error: code and texts come from it.
  database,
};

struct ApiError {
  ErrorKind kind = ErrorKind::database;
  unsigned status = 400;
  std::string code;
  std::string message;
  std::optional<std::string> details;
  std::optional<std::string> hint;
  std::vector<std::pair<std::string, std::string>> headers;  // e.g. WWW-Authenticate
};

// The error of `kind` with its texts filled in from `args`. A details or hint text that
// comes out empty is left out (null).
ApiError api_error(ErrorKind kind, std::initializer_list<std::string_view> args = {});

// The HTTP status PostgREST gives a database error. `signed_in` tells 403 from 401
// for 42501.
unsigned status_for_sqlstate(std::string_view sqlstate, std::string_view message, bool signed_in);
ApiError from_db_error(const db::Error& error, bool signed_in);

}  // namespace tessivo::rest
