/*
 * Builds the ApiError values that /rest/v1/ sends from one constant table. api_error finds the
 * entry for an ErrorKind, fills the {n} placeholders in its message, details and hint from the
 * caller's arguments, and then adds any headers the entry's Extra calls for. Database failures
 * take another path: from_db_error passes PostgreSQL's SQLSTATE and texts through and asks
 * status_for_sqlstate for the HTTP status. The exceptions are a busy or unreachable database,
 * which become the table's 503 entries.
 */
#include "rest/errors.h"

#include <array>

namespace tessivo::rest {
namespace {

// Response headers some errors carry.
enum class Extra {
  none,
  bearer_refusal,  // WWW-Authenticate naming the token's fault
  retry_after,     // Retry-After: the client may try again shortly
};

// One row of kErrors. details and hint default to empty text, which api_error turns into null.
struct Entry {
  ErrorKind kind;
  unsigned status;
  // Codes are not unique: PGRST107, PGRST301 and PGRST303 each serve several kinds, which differ
  // in message and sometimes in status.
  std::string_view code;
  std::string_view message;
  std::string_view details = {};
  std::string_view hint = {};
  Extra extra = Extra::none;
};

// clang-format off
constexpr std::array kErrors = {
    Entry{ErrorKind::unparsable, 400, "PGRST100",
          "\"failed to parse {0}\" (line 1, column {1})", "{2}"},
    Entry{ErrorKind::rpc_method, 405, "PGRST101", "Cannot use the {0} method on RPC"},
    Entry{ErrorKind::invalid_body, 400, "PGRST102", "{0}"},
    Entry{ErrorKind::range_unsatisfiable, 416, "PGRST103", "Requested range not satisfiable",
          "{0} should be greater than or equal to zero."},
    Entry{ErrorKind::unknown_schema, 406, "PGRST106", "Invalid schema: {0}", {},
          "Only the following schemas are exposed: public"},
    Entry{ErrorKind::unacceptable_media, 406, "PGRST107",
          "None of these media types are available: {0}"},
    Entry{ErrorKind::unsupported_body_type, 415, "PGRST107", "Content-Type not acceptable: {0}"},
    Entry{ErrorKind::not_embedded, 400, "PGRST108",
          "'{0}' is not an embedded resource in this request", {},
          "Verify that '{0}' is included in the 'select' query parameter."},
    Entry{ErrorKind::unsupported_single, 406, "PGRST116",
          "Cannot coerce the result to a single JSON object", "The result contains {0} rows"},
    Entry{ErrorKind::unsupported_method, 405, "PGRST117", "Unsupported HTTP method: {0}"},
    Entry{ErrorKind::invalid_path, 404, "PGRST125", "Invalid path specified in request URL"},
    Entry{ErrorKind::root_disabled, 404, "PGRST126", "Root endpoint metadata is disabled"},
    Entry{ErrorKind::not_implemented, 400, "PGRST127", "Feature not implemented", "{0}"},
    Entry{ErrorKind::no_relationship, 400, "PGRST200",
          "Could not find a relationship between '{0}' and '{1}' in the schema cache",
          "Searched for a foreign key relationship between '{0}' and '{1}{2}' in the schema "
          "'public', but no matches were found."},
    Entry{ErrorKind::ambiguous_relationship, 300, "PGRST201",
          "Could not embed because more than one relationship was found for '{0}' and '{1}'",
          "Relationships found: {2}",
          "Try changing '{1}' to one of the following: {2}. Find the desired relationship in the "
          "'details' key."},
    Entry{ErrorKind::no_function, 404, "PGRST202",
          "Could not find the function public.{0}{1} in the schema cache",
          "Searched for the function public.{0}{2} or with a single unnamed json/jsonb parameter, "
          "but no matches were found in the schema cache."},
    Entry{ErrorKind::ambiguous_function, 300, "PGRST203",
          "Could not choose the best candidate function between: public.{0}", {},
          "Try renaming the parameters or the function itself in the database so function "
          "overloading can be resolved"},
    Entry{ErrorKind::no_column, 400, "PGRST204",
          "Could not find the '{1}' column of '{0}' in the schema cache"},
    Entry{ErrorKind::no_table, 404, "PGRST205",
          "Could not find the table 'public.{0}' in the schema cache"},
    Entry{ErrorKind::undefined_column, 400, "42703", "column {0}.{1} does not exist"},
    Entry{ErrorKind::jwt_expired, 401, "PGRST303", "JWT expired", {}, {}, Extra::bearer_refusal},
    Entry{ErrorKind::jwt_not_yet_valid, 401, "PGRST303", "JWT not yet valid", {}, {},
          Extra::bearer_refusal},
    Entry{ErrorKind::jwt_bad_algorithm, 401, "PGRST301", "Wrong or unsupported encoding algorithm",
          {}, {}, Extra::bearer_refusal},
    Entry{ErrorKind::jwt_bad_signature, 401, "PGRST301", "JWT cryptographic operation failed", {},
          {}, Extra::bearer_refusal},
    Entry{ErrorKind::jwt_empty, 401, "PGRST301", "Empty JWT is sent in Authorization header", {},
          {}, Extra::bearer_refusal},
    Entry{ErrorKind::jwt_parts, 401, "PGRST301", "Expected 3 parts in JWT; got {0}", {}, {},
          Extra::bearer_refusal},
    Entry{ErrorKind::jwt_undecodable, 401, "PGRST301", "JWT couldn't be decoded", "{0}", {},
          Extra::bearer_refusal},
    Entry{ErrorKind::database_unreachable, 503, "PGRST000",
          "Database connection error. Retrying the connection.", {}, {}, Extra::retry_after},
    Entry{ErrorKind::database_busy, 503, "PGRST003",
          "Timed out acquiring connection from connection pool.", {}, {}, Extra::retry_after},
};
// clang-format on

const Entry& entry_for(ErrorKind kind) {
  // Linear scan, and the first row with the kind wins.
  for (const auto& e : kErrors) {
    if (e.kind == kind) return e;
  }
  // A kind missing from the table is a bug of ours: answer as an internal failure.
  static constexpr Entry kUnknown{ErrorKind::database, 500, "XX000", "Internal server error"};
  // The fallback row has no placeholders, so any arguments are ignored, and it adds no headers.
  return kUnknown;
}

// `text` with each {n} replaced by args[n].
std::string fill(std::string_view text, std::initializer_list<std::string_view> args) {
  // Only single-digit placeholders {0}…{9} are recognised. For "column {0}.{1} does not exist"
  // with args {"t", "x"}, the result is "column t.x does not exist". A placeholder with no
  // matching argument becomes nothing, and "{12}" is copied unchanged because its third character
  // is not '}'.
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '{' && i + 2 < text.size() && text[i + 2] == '}' && text[i + 1] >= '0' &&
        text[i + 1] <= '9') {
      std::size_t n = static_cast<std::size_t>(text[i + 1] - '0');
      if (n < args.size()) out += *(args.begin() + n);
      // Together with the loop's ++i, this skips all three characters of the placeholder.
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

// An empty template gives nullopt, and so does a filled text that ends up empty. jwt_undecodable's
// details "{0}" with argument "" therefore becomes a JSON null.
std::optional<std::string> optional_text(std::string_view text,
                                         std::initializer_list<std::string_view> args) {
  std::string filled = fill(text, args);
  if (filled.empty()) return std::nullopt;
  return filled;
}

void add_extra_headers(ApiError& e, Extra extra) {
  switch (extra) {
    case Extra::none:
      break;
    case Extra::bearer_refusal:
      // Embeds the already-filled message, so it must run after `message` is set.
      e.headers.emplace_back(
          "WWW-Authenticate",
          "Bearer error=\"invalid_token\", error_description=\"" + e.message + "\"");
      break;
    case Extra::retry_after:
      // Asks the client to wait two seconds.
      e.headers.emplace_back("Retry-After", "2");
      break;
  }
}

}  // namespace

ApiError api_error(ErrorKind kind, std::initializer_list<std::string_view> args) {
  const Entry& entry = entry_for(kind);
  ApiError e;
  e.kind = kind;
  e.status = entry.status;
  e.code = std::string(entry.code);
  e.message = fill(entry.message, args);
  e.details = optional_text(entry.details, args);
  e.hint = optional_text(entry.hint, args);
  // Runs last because the bearer header reads `e.message`.
  add_extra_headers(e, entry.extra);
  return e;
}

// Exact codes are checked before class prefixes, and several of them override their class. 25006
// gives 405 rather than 500, 53400 gives 500 rather than 503, 57P01 gives 503 rather than 500, and
// P0001 gives 400 rather than 500.
unsigned status_for_sqlstate(std::string_view s, std::string_view message, bool signed_in) {
  // substr clamps at the end of a short code, so a shorter code just fails the comparison.
  auto starts = [&](std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; };
  if (s == "23503" || s == "23505") return 409;
  if (s == "25006") return 405;
  // The same SQLSTATE yields 400 for "UPDATE requires a WHERE clause" and 500 for any other
  // message.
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
  // Reads the three digits as the status: PT402 gives 402. A non-digit, or a number outside
  // 100–599 such as PT999, gives 500.
  if (starts("PT") && s.size() == 5) {
    unsigned status = 0;
    for (char c : s.substr(2)) {
      if (c < '0' || c > '9') return 500;
      status = status * 10 + unsigned(c - '0');
    }
    return status >= 100 && status <= 599 ? status : 500;
  }
  // Any other code gives 400, for example every class 22 or 23 code not matched above.
  return 400;
}

ApiError from_db_error(const db::Error& error, bool signed_in) {
  // The database is down or every connection is taken: a failure of ours that the
  // client may retry (postgrest-js retries reads on 503).
  if (error.kind == db::Error::Kind::busy) return api_error(ErrorKind::database_busy);
  // Both pool failures reuse table entries, so they carry Retry-After and not PostgreSQL's texts.
  if (error.kind == db::Error::Kind::unavailable) return api_error(ErrorKind::database_unreachable);
  ApiError e;
  e.kind = ErrorKind::database;
  e.code = error.sqlstate;
  e.message = error.message;
  // Empty detail or hint text stays null in the body.
  if (!error.detail.empty()) e.details = error.detail;
  if (!error.hint.empty()) e.hint = error.hint;
  e.status = status_for_sqlstate(error.sqlstate, error.message, signed_in);
  // A 401 gets a bare Bearer challenge, unlike the token errors, which name their fault.
  if (e.status == 401) e.headers.emplace_back("WWW-Authenticate", "Bearer");
  return e;
}

}  // namespace tessivo::rest
