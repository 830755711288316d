// One libpq connection and its results. Blocking: use it only on the pool's worker
// threads (db/pool.h) or in admin commands, never on the server's I/O threads.
//
// Every value goes in as a bound text parameter; SQL text is always a constant of
// the calling code. Errors are thrown as QueryError inside the pool's work function
// and arrive at the caller as a db::Error (see pool.h).
#pragma once

#include <libpq-fe.h>

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace tessivo::db {

// What went wrong, as PostgreSQL reported it (fields empty when not given).
struct Error {
  enum class Kind {
    unavailable,  // no connection to the database (answer 503)
    busy,         // too much work queued (answer 503)
    query,        // the statement failed: see sqlstate
  };
  Kind kind = Kind::query;
  std::string sqlstate;  // e.g. "23505"
  std::string message;
  std::string detail;
  std::string hint;
};

class QueryError : public std::runtime_error {
 public:
  explicit QueryError(Error error) : std::runtime_error(error.message), error_(std::move(error)) {}
  const Error& error() const { return error_; }

 private:
  Error error_;
};

using Param = std::optional<std::string>;  // nullopt is SQL null
using Params = std::vector<Param>;

class Result {
 public:
  explicit Result(PGresult* result) : result_(result, &PQclear) {}

  int rows() const { return PQntuples(result_.get()); }
  int columns() const { return PQnfields(result_.get()); }
  std::string_view column_name(int column) const { return PQfname(result_.get(), column); }
  int column_index(std::string_view name) const;  // -1 when absent
  Oid column_type(int column) const { return PQftype(result_.get(), column); }
  bool is_null(int row, int column) const { return PQgetisnull(result_.get(), row, column) != 0; }
  // The text value; nullopt for SQL null.
  std::optional<std::string_view> get(int row, int column) const;
  std::optional<std::string_view> get(int row, std::string_view column) const;
  // The text value, "" for null (for columns known to be not null).
  std::string text(int row, std::string_view column) const;
  // Rows changed by INSERT/UPDATE/DELETE.
  long affected() const;

 private:
  std::unique_ptr<PGresult, decltype(&PQclear)> result_;
};

class Connection {
 public:
  // Connects at once; check ok() afterwards. `options` are server settings sent at
  // start-up, such as "-c statement_timeout=15000".
  Connection(std::string conninfo, std::string options = {});
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  bool ok() const;
  // The last connection failure, for logs (never includes the password).
  std::string failure() const;
  // Drops the link and connects again.
  bool reconnect();

  // Runs one statement with bound parameters; throws QueryError on failure.
  Result exec(std::string_view sql, const Params& params = {});
  // Runs several statements without parameters (migrations); throws QueryError.
  void exec_script(std::string_view sql);

  // Quotes a value as an SQL literal (for the rare statement that takes no
  // parameters, such as ALTER ROLE … PASSWORD).
  std::string quote_literal(std::string_view value);
  // The SCRAM verifier of a password, so a password never travels in clear.
  std::string encrypt_password(std::string_view password, std::string_view role);

  PGconn* native() { return conn_.get(); }

 private:
  [[noreturn]] void throw_error(PGresult* result);
  void connect();

  std::string conninfo_;
  std::string options_;
  std::vector<std::string> secrets_;  // the password, kept out of failure()
  std::unique_ptr<PGconn, decltype(&PQfinish)> conn_;
};

// Runs `work` between BEGIN and COMMIT, rolling back when it throws.
template <class Work>
auto in_transaction(Connection& conn, Work&& work) -> decltype(work()) {
  conn.exec("begin");
  try {
    if constexpr (std::is_void_v<decltype(work())>) {
      work();
      conn.exec("commit");
    } else {
      auto result = work();
      conn.exec("commit");
      return result;
    }
  } catch (...) {
    if (conn.ok()) {
      try {
        conn.exec("rollback");
      } catch (...) {
      }
    }
    throw;
  }
}

}  // namespace tessivo::db
