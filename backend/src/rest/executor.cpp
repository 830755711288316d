/*
 * Runs one Plan through libpq's pipeline mode. run_pipeline enters the mode, send_pipeline queues
 * BEGIN, the role, claims and time-out, the statement (prepared through StatementCache while it
 * has room), an optional COMMIT and a sync, and collect_results reads back up to that sync.
 * Pipeline mode is then left and a transaction still open after an error is rolled back. execute
 * retries once after a prepared-statement mismatch, and when given a KeepDecision it sends COMMIT
 * or ROLLBACK itself. StatementCache is shared across threads behind its mutex.
 */
#include "rest/executor.h"

#include <memory>
#include <vector>

namespace tessivo::rest {
namespace {

using ResultPtr = std::unique_ptr<PGresult, decltype(&PQclear)>;

// An absent diagnostic field reads as the empty string.
std::string field(const PGresult* result, int code) {
  const char* value = PQresultErrorField(result, code);
  return value ? value : "";
}

db::Error error_of(const PGresult* result, PGconn* conn) {
  db::Error e;
  // A dropped connection overrides whatever the result reports. Otherwise, when the primary
  // message is missing, the result's whole error text is used.
  if (PQstatus(conn) != CONNECTION_OK) {
    e.kind = db::Error::Kind::unavailable;
    e.message = "the database connection was lost";
    return e;
  }
  e.sqlstate = field(result, PG_DIAG_SQLSTATE);
  e.message = field(result, PG_DIAG_MESSAGE_PRIMARY);
  e.detail = field(result, PG_DIAG_MESSAGE_DETAIL);
  e.hint = field(result, PG_DIAG_MESSAGE_HINT);
  if (e.message.empty() && result) e.message = PQresultErrorMessage(result);
  return e;
}

[[noreturn]] void lost(PGconn* conn) {
  db::Error e;
  e.kind = db::Error::Kind::unavailable;
  e.message = "the database connection was lost";
  (void)conn;
  throw db::QueryError(e);
}

// Leaves pipeline mode whatever happened, so the pool gets the connection back usable.
struct PipelineGuard {
  PGconn* conn;
  // On a clean run, run_pipeline has already left pipeline mode and this returns at once. After an
  // exception it discards results until a null, then tries to leave; a failed exit means more
  // results are pending, so the loop goes on while the connection stays up.
  ~PipelineGuard() {
    if (PQpipelineStatus(conn) == PQ_PIPELINE_OFF) return;
    while (PQstatus(conn) == CONNECTION_OK) {
      PGresult* r = PQgetResult(conn);
      if (!r) {
        if (PQexitPipelineMode(conn) == 1) return;
        continue;
      }
      PQclear(r);
    }
  }
};

void simple(PGconn* conn, const char* sql) {
  // Runs outside pipeline mode; any status other than command or tuples OK throws the database's
  // error.
  ResultPtr r(PQexec(conn, sql), &PQclear);
  auto status = PQresultStatus(r.get());
  if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK)
    throw db::QueryError(error_of(r.get(), conn));
}

struct Attempt {
  // The error is held rather than thrown, so run_pipeline can roll back and execute can retry
  // before anything is thrown.
  std::optional<db::Error> error;
  Executed executed;
};

// Sends BEGIN, the caller's role, claims and statement time-out, the statement (prepared
// once per connection) and, unless the caller decides later, COMMIT, then a sync. Gives
// the index of the statement's results among the commands sent, and how many were sent.
std::pair<int, int> send_pipeline(PGconn* conn, StatementCache& cache, const Caller& caller,
                                  const Plan& plan, const std::vector<const char*>& values,
                                  bool pipelined_commit) {
  const int n = static_cast<int>(values.size());
  int sent = 0;
  // Counts each queued command so indexes match the order in which their results arrive. BEGIN is
  // 0 and the set_config call is 1; a needed prepare is 2, which puts the statement at 3, and
  // otherwise the statement is at 2.
  auto check = [&](int ok) {
    if (ok != 1) lost(conn);
    ++sent;
  };
  check(PQsendQueryParams(conn, plan.read_only ? "begin read only" : "begin", 0, nullptr, nullptr,
                          nullptr, nullptr, 0));
  // The role name is one of ours; the claims are the verified token's. All three end with
  // the transaction.
  const std::string role_name(db::role_name(caller.role));
  const std::string timeout = std::to_string(caller.statement_timeout.count());
  const char* setup[] = {role_name.c_str(), caller.claims.c_str(), timeout.c_str()};
  check(PQsendQueryParams(conn,
                          "select set_config('role', $1, true), "
                          "set_config('request.jwt.claims', $2, true), "
                          "set_config('statement_timeout', $3, true)",
                          3, nullptr, setup, nullptr, nullptr, 0));
  int main_index;
  if (auto slot = cache.lookup(conn, plan.sql)) {
    if (slot->prepare) check(PQsendPrepare(conn, slot->name.c_str(), plan.sql.c_str(), n, nullptr));
    main_index = sent;
    check(PQsendQueryPrepared(conn, slot->name.c_str(), n, values.data(), nullptr, nullptr, 0));
  } else {
    main_index = sent;
    check(
        PQsendQueryParams(conn, plan.sql.c_str(), n, nullptr, values.data(), nullptr, nullptr, 0));
  }
  // Without a pipelined COMMIT the transaction stays open after the sync, for execute to settle.
  if (pipelined_commit)
    check(PQsendQueryParams(conn, "commit", 0, nullptr, nullptr, nullptr, nullptr, 0));
  if (PQpipelineSync(conn) != 1) lost(conn);
  if (PQflush(conn) != 0) lost(conn);
  return {main_index, sent};
}

// Reads every result up to the sync: the statement's answer, or the first error.
Attempt collect_results(PGconn* conn, const Plan& plan, int main_index, int sent) {
  Attempt attempt;
  // `index` advances at each null result, since a null ends one command's results; a result
  // arriving while `index` equals main_index belongs to the statement.
  int index = 0;
  bool synced = false;
  while (!synced) {
    ResultPtr r(PQgetResult(conn), &PQclear);
    if (!r) {
      if (PQstatus(conn) != CONNECTION_OK) lost(conn);
      ++index;  // the end of one command's results
      // More command ends than commands plus the sync is treated as a lost connection.
      if (index > sent + 1) lost(conn);
      continue;
    }
    switch (PQresultStatus(r.get())) {
      case PGRES_PIPELINE_SYNC:
        synced = true;
        break;
      case PGRES_FATAL_ERROR:
        // Only the first error is kept; the rest of the pipeline is then aborted.
        if (!attempt.error) attempt.error = error_of(r.get(), conn);
        break;
      case PGRES_TUPLES_OK:
        // The statement's row holds the body, the row count and the total (null when not counted),
        // so at least three columns are required.
        if (index == main_index && PQntuples(r.get()) > 0 && PQnfields(r.get()) >= 3) {
          attempt.executed.body.assign(PQgetvalue(r.get(), 0, 0), PQgetlength(r.get(), 0, 0));
          attempt.executed.rows = std::strtoll(PQgetvalue(r.get(), 0, 1), nullptr, 10);
          if (!PQgetisnull(r.get(), 0, 2))
            attempt.executed.total = std::strtoll(PQgetvalue(r.get(), 0, 2), nullptr, 10);
        }
        break;
      case PGRES_COMMAND_OK:
        // For a bare command, the count comes from the command tag, e.g. "UPDATE 3" gives 3; an
        // empty tag gives 0.
        if (index == main_index && !plan.returns_rows) {
          const char* changed = PQcmdTuples(r.get());
          attempt.executed.rows = (changed && *changed) ? std::strtoll(changed, nullptr, 10) : 0;
        }
        break;
      default:
        break;  // PGRES_PIPELINE_ABORTED after an error
    }
  }
  return attempt;
}

Attempt run_pipeline(PGconn* conn, StatementCache& cache, const Caller& caller, const Plan& plan,
                     bool pipelined_commit) {
  if (PQenterPipelineMode(conn) != 1) lost(conn);
  PipelineGuard guard{conn};
  std::vector<const char*> values;
  values.reserve(plan.params.size());
  // A null parameter is passed as SQL NULL.
  for (const auto& p : plan.params) values.push_back(p ? p->c_str() : nullptr);
  auto [main_index, sent] = send_pipeline(conn, cache, caller, plan, values, pipelined_commit);
  Attempt attempt = collect_results(conn, plan, main_index, sent);
  if (PQexitPipelineMode(conn) != 1) lost(conn);
  // An error can leave the transaction opened by BEGIN still open, so it is rolled back to return
  // the connection idle.
  if (attempt.error && PQtransactionStatus(conn) != PQTRANS_IDLE) simple(conn, "rollback");
  return attempt;
}

}  // namespace

std::optional<StatementCache::Slot> StatementCache::lookup(PGconn* conn, const std::string& sql) {
  std::lock_guard lock(mutex_);
  // Entries are keyed by the connection pointer; a changed backend pid means a new server session
  // whose prepared names are gone, so they are cleared.
  auto& per = connections_[conn];
  int pid = PQbackendPID(conn);
  if (per.backend_pid != pid) {
    per.backend_pid = pid;
    per.names.clear();
  }
  if (auto it = per.names.find(sql); it != per.names.end()) return Slot{it->second, false};
  // A full cache returns nullopt and records nothing, so the statement is sent unprepared.
  if (per.names.size() >= kMaxPerConnection) return std::nullopt;
  // One shared counter keeps names distinct across all connections.
  std::string name = "tessivo_rest_" + std::to_string(++next_);
  per.names.emplace(sql, name);
  return Slot{name, true};
}

void StatementCache::forget(PGconn* conn) {
  std::lock_guard lock(mutex_);
  connections_.erase(conn);
}

Executed execute(db::Connection& conn, StatementCache& cache, const Caller& caller,
                 const Plan& plan, const KeepDecision& keep) {
  PGconn* pg = conn.native();
  if (!pg || PQstatus(pg) != CONNECTION_OK) lost(pg);
  // With no decision, COMMIT is queued in the pipeline.
  Attempt attempt = run_pipeline(pg, cache, caller, plan, !keep);
  // Retries once after 26000 or 42P05, after clearing both the cache and the server's prepared
  // statements so the two agree again; a second failure is thrown.
  if (attempt.error && (attempt.error->sqlstate == "26000" || attempt.error->sqlstate == "42P05")) {
    // The connection's prepared statements are not what the cache thinks (a pooler
    // or an operator reset them): start over once with a clean slate.
    cache.forget(pg);
    simple(pg, "deallocate all");
    attempt = run_pipeline(pg, cache, caller, plan, !keep);
  }
  if (attempt.error) throw db::QueryError(*attempt.error);
  // With a decision, no COMMIT was queued and the transaction is still open, so its outcome is
  // settled here and recorded in `committed`.
  if (keep) {
    attempt.executed.committed = keep(attempt.executed);
    simple(pg, attempt.executed.committed ? "commit" : "rollback");
  }
  return attempt.executed;
}

}  // namespace tessivo::rest
