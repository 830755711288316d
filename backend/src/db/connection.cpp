/*
 * Wraps libpq. Connection opens a session from a connection string plus extra options, runs
 * parameterized queries and scripts, and turns failed results into QueryError. Result owns a
 * PGresult and reads values by row and by column name. Passwords in the connection string are
 * gathered once, at construction, so failure() can redact them from libpq's messages. exec and
 * exec_script both go through throw_error, which frees the result before throwing.
 */
#include "db/connection.h"

#include "util/redact.h"

namespace tessivo::db {
namespace {

// An absent field reads as an empty string, never as a null pointer.
std::string field(const PGresult* result, int code) {
  const char* value = PQresultErrorField(result, code);
  return value ? value : "";
}

// libpq's messages end in a newline, which is stripped here before they are reported.
std::string trim_trailing_newlines(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  return text;
}

// The password as libpq reads it, and as it is written in the text (percent-encoded, say).
std::vector<std::string> connection_secrets(const std::string& conninfo) {
  // The list starts with whatever secrets_in finds in the raw text. It then adds each parsed
  // option whose keyword contains "password" and has a non-empty value. The parse error text is
  // freed unread, and when parsing fails only the raw-text secrets are kept.
  std::vector<std::string> secrets = secrets_in(conninfo);
  char* error = nullptr;
  PQconninfoOption* options = PQconninfoParse(conninfo.c_str(), &error);
  if (error) PQfreemem(error);
  if (!options) return secrets;
  for (auto* o = options; o->keyword; ++o) {
    if (o->val && *o->val &&
        std::string_view(o->keyword).find("password") != std::string_view::npos) {
      secrets.emplace_back(o->val);
    }
  }
  PQconninfoFree(options);
  return secrets;
}

}  // namespace

// A linear scan that returns -1 for an unknown name. get(int, int) rejects -1 as out of range, so
// an unknown column yields nullopt.
int Result::column_index(std::string_view name) const {
  for (int c = 0; c < columns(); ++c) {
    if (column_name(c) == name) return c;
  }
  return -1;
}

// Returns nullopt both out of range and for SQL NULL. The view points into the PGresult and stays
// valid only while this Result holds it. Its length comes from PQgetlength, so the value is not
// cut at an embedded NUL.
std::optional<std::string_view> Result::get(int row, int column) const {
  if (row < 0 || row >= rows() || column < 0 || column >= columns()) return std::nullopt;
  if (is_null(row, column)) return std::nullopt;
  return std::string_view(PQgetvalue(result_.get(), row, column),
                          static_cast<std::size_t>(PQgetlength(result_.get(), row, column)));
}

std::optional<std::string_view> Result::get(int row, std::string_view column) const {
  return get(row, column_index(column));
}

// Missing columns and NULL values both become an empty string.
std::string Result::text(int row, std::string_view column) const {
  auto value = get(row, column);
  return value ? std::string(*value) : std::string{};
}

// PQcmdTuples gives an empty string for commands without a row count, and that reads as 0.
long Result::affected() const {
  const char* n = PQcmdTuples(result_.get());
  return (n && *n) ? std::strtol(n, nullptr, 10) : 0;
}

// The constructor connects at once and does not throw on failure, so callers check ok().
Connection::Connection(std::string conninfo, std::string options)
    : conninfo_(std::move(conninfo)),
      options_(std::move(options)),
      secrets_(connection_secrets(conninfo_)),
      conn_(nullptr, &PQfinish) {
  connect();
}

void Connection::connect() {
  // The URL stays the caller's; extra keywords are passed beside it so a URL and a
  // key=value string both work.
  const char* keys[] = {"dbname", "options", "application_name", "connect_timeout", nullptr};
  // With expand_dbname set, libpq reads the dbname value as a full URL or key=value string.
  // connect_timeout is in seconds.
  const char* values[] = {conninfo_.c_str(), options_.c_str(), "tessivo-backend", "5", nullptr};
  // reset closes any earlier connection through PQfinish, so reconnecting replaces it.
  conn_.reset(PQconnectdbParams(keys, values, /*expand_dbname=*/1));
  // NOTICE messages ("already exists, skipping") are not failures; keep them off the
  // console.
  if (conn_)
    PQsetNoticeProcessor(
        conn_.get(), [](void*, const char*) {}, nullptr);
}

// Returns false when connecting failed or the link has since dropped.
bool Connection::ok() const {
  return conn_ && PQstatus(conn_.get()) == CONNECTION_OK;
}

std::string Connection::failure() const {
  if (!conn_) return "no connection";
  // libpq's messages may quote the connection string (a malformed URL, say): its password
  // never leaves here.
  return redact(trim_trailing_newlines(PQerrorMessage(conn_.get())), secrets_);
}

// Reconnects with the conninfo and options stored at construction.
bool Connection::reconnect() {
  connect();
  return ok();
}

// A lost connection is checked first and reported as unavailable instead of through the result's
// fields. When the primary message is empty, for example with a null result, the connection's
// message is used. The result is freed before the throw, so the caller must not touch it.
void Connection::throw_error(PGresult* result) {
  Error error;
  if (!ok()) {
    error.kind = Error::Kind::unavailable;
    error.message = "the database connection was lost";
  } else {
    error.sqlstate = field(result, PG_DIAG_SQLSTATE);
    error.message = field(result, PG_DIAG_MESSAGE_PRIMARY);
    error.detail = field(result, PG_DIAG_MESSAGE_DETAIL);
    error.hint = field(result, PG_DIAG_MESSAGE_HINT);
    if (error.message.empty()) error.message = trim_trailing_newlines(PQerrorMessage(conn_.get()));
  }
  if (result) PQclear(result);
  throw QueryError(std::move(error));
}

// An empty optional is sent as SQL NULL. The null types and formats arrays make every parameter
// text, with its type inferred by the server. The SQL is copied so it is NUL-terminated.
Result Connection::exec(std::string_view sql, const Params& params) {
  std::string text(sql);
  std::vector<const char*> values;
  values.reserve(params.size());
  for (const auto& p : params) values.push_back(p ? p->c_str() : nullptr);
  PGresult* result = PQexecParams(conn_.get(), text.c_str(), static_cast<int>(values.size()),
                                  nullptr, values.data(), nullptr, nullptr, 0);
  auto status = result ? PQresultStatus(result) : PGRES_FATAL_ERROR;
  if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) throw_error(result);
  // Result takes ownership of the PGresult, which is freed only through it.
  return Result(result);
}

// PQexec accepts several semicolon-separated statements but no parameters, and its result is
// discarded after the status check.
void Connection::exec_script(std::string_view sql) {
  std::string text(sql);
  PGresult* result = PQexec(conn_.get(), text.c_str());
  auto status = result ? PQresultStatus(result) : PGRES_FATAL_ERROR;
  if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) throw_error(result);
  PQclear(result);
}

// PQescapeLiteral's output includes the surrounding single quotes. A failure throws with SQLSTATE
// 22000 and the redacted connection message.
std::string Connection::quote_literal(std::string_view value) {
  char* quoted = PQescapeLiteral(conn_.get(), value.data(), value.size());
  if (!quoted) throw QueryError(Error{Error::Kind::query, "22000", failure(), "", ""});
  std::string out(quoted);
  PQfreemem(quoted);
  return out;
}

// The scram-sha-256 verifier is computed through libpq, so the plain password never has to appear
// in SQL text.
std::string Connection::encrypt_password(std::string_view password, std::string_view role) {
  std::string pw(password), user(role);
  char* verifier = PQencryptPasswordConn(conn_.get(), pw.c_str(), user.c_str(), "scram-sha-256");
  if (!verifier) throw QueryError(Error{Error::Kind::query, "22000", failure(), "", ""});
  std::string out(verifier);
  PQfreemem(verifier);
  return out;
}

}  // namespace tessivo::db
