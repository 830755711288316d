// Runs one planned statement as the caller, in one transaction and, in the common case,
// one network round trip: BEGIN, the role and claims, the statement and COMMIT go out
// together in libpq's pipeline mode. Statements are prepared once per connection and
// reused by their SQL text, which depends only on the request's shape (rest/plan.h).
//
// Blocking: call it on a pool worker (db::Pool::run), never on an I/O thread.
#pragma once

#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

#include "db/connection.h"
#include "db/role.h"
#include "rest/plan.h"

namespace tessivo::rest {

struct Executed {
  std::string body;                // JSON text (empty for a bare command)
  long long rows = 0;              // rows in the body, or rows the command changed
  std::optional<long long> total;  // count=exact
  bool committed = true;
};

// Names of the statements prepared on each connection. A connection that was replaced
// (another server process id) starts over.
class StatementCache {
 public:
  static constexpr std::size_t kMaxPerConnection = 300;

  // The prepared name for `sql` on this connection, and whether it still has to be
  // prepared; nullopt when the connection's cache is full (run it unprepared).
  struct Slot {
    std::string name;
    bool prepare = false;
  };
  std::optional<Slot> lookup(PGconn* conn, const std::string& sql);
  void forget(PGconn* conn);

 private:
  struct PerConnection {
    int backend_pid = 0;
    std::unordered_map<std::string, std::string> names;
  };
  std::mutex mutex_;
  std::unordered_map<PGconn*, PerConnection> connections_;
  unsigned long long next_ = 0;
};

// Whether to keep the transaction's work, decided after seeing the outcome (a write
// that must change exactly one row, say). Without one the commit is pipelined.
using KeepDecision = std::function<bool(const Executed&)>;

// Who the statement runs as, and for how long it may run.
struct Caller {
  db::Role role = db::Role::anon;
  std::string claims;  // the verified claims as JSON, for request.jwt.claims
  std::chrono::milliseconds statement_timeout{10000};
};

// Throws db::QueryError with the database's error; leaves the connection idle. A
// statement past its time-out fails with 57014 (query_canceled).
Executed execute(db::Connection& conn, StatementCache& cache, const Caller& caller,
                 const Plan& plan, const KeepDecision& keep);

}  // namespace tessivo::rest
