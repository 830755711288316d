#include "rest/errors.h"

namespace tessivo::rest {

ApiError parse_error(std::string_view what, std::size_t column, std::string details) {
  ApiError e;
  e.status = 400;
  e.code = "PGRST100";
  e.message = "\"failed to parse " + std::string(what) + "\" (line 1, column " +
              std::to_string(column) + ")";
  e.details = std::move(details);
  return e;
}

ApiError not_implemented(std::string details) {
  ApiError e;
  e.status = 400;
  e.code = "PGRST127";
  e.message = "Feature not implemented";
  e.details = std::move(details);
  return e;
}

ApiError invalid_body(std::string message) {
  ApiError e;
  e.status = 400;
  e.code = "PGRST102";
  e.message = std::move(message);
  return e;
}

ApiError undefined_column(std::string_view relation, std::string_view column) {
  ApiError e;
  e.status = 400;
  e.code = "42703";
  e.message = "column " + std::string(relation) + "." + std::string(column) + " does not exist";
  return e;
}

unsigned status_for_sqlstate(std::string_view s, std::string_view message, bool signed_in) {
  auto starts = [&](std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; };
  if (s == "23503" || s == "23505") return 409;
  if (s == "25006") return 405;
  if (s == "21000") return message.ends_with("requires a WHERE clause") ? 400 : 500;
  if (s == "22023") {
    return message.starts_with("role") && message.ends_with("does not exist") ? 401 : 400;
  }
  if (s == "53400") return 500;
  if (s == "57P01") return 503;
  if (s == "P0001") return 400;
  if (s == "42883") return message.starts_with("function xmlagg(") ? 406 : 404;
  if (s == "42P01") return 404;
  if (s == "42P17") return 500;
  if (s == "42501") return signed_in ? 403 : 401;
  if (starts("08")) return 503;
  if (starts("09")) return 500;
  if (starts("0L") || starts("0P")) return 403;
  if (starts("25")) return 500;
  if (starts("28")) return 403;
  if (starts("2D") || starts("38") || starts("39") || starts("3B") || starts("40")) return 500;
  if (starts("53")) return 503;
  if (starts("54") || starts("55") || starts("57") || starts("58")) return 500;
  if (starts("F0") || starts("HV") || starts("P0") || starts("XX")) return 500;
  if (starts("PT") && s.size() == 5) {
    unsigned status = 0;
    for (char c : s.substr(2)) {
      if (c < '0' || c > '9') return 500;
      status = status * 10 + unsigned(c - '0');
    }
    return status >= 100 && status <= 599 ? status : 500;
  }
  return 400;
}

ApiError from_db_error(const db::Error& error, bool signed_in) {
  ApiError e;
  if (error.kind != db::Error::Kind::query) {
    // The database is down or every connection is taken: a failure of ours that the
    // client may retry (postgrest-js retries reads on 503).
    e.status = 503;
    e.code = error.kind == db::Error::Kind::busy ? "PGRST003" : "PGRST000";
    e.message = error.kind == db::Error::Kind::busy
                    ? "Timed out acquiring connection from connection pool."
                    : "Database connection error. Retrying the connection.";
    e.headers.emplace_back("Retry-After", "2");
    return e;
  }
  e.code = error.sqlstate;
  e.message = error.message;
  if (!error.detail.empty()) e.details = error.detail;
  if (!error.hint.empty()) e.hint = error.hint;
  e.status = status_for_sqlstate(error.sqlstate, error.message, signed_in);
  if (e.status == 401) e.headers.emplace_back("WWW-Authenticate", "Bearer");
  return e;
}

}  // namespace tessivo::rest
