#include "db/pool.h"

#include <poll.h>

#include "util/log.h"

namespace tessivo::db {
namespace {

// A broken database is retried at most this often per connection, so a down
// database costs each request one quick failure instead of a connect attempt.
constexpr auto kReconnectInterval = std::chrono::milliseconds(500);

// Whether an idle connection's server went away (a restart, a cut link). A pooled
// connection listens to nothing, so its server has nothing to say between requests: a
// readable socket means the end of the stream, or the farewell a shutting-down PostgreSQL
// sends its sessions (FATAL 57P01) just before it. Reading the farewell does not mark the
// connection bad — the end of the stream behind it is read only by the next request,
// which would then fail — so anything readable counts as gone, and the next request
// connects anew (after an outage every pooled connection would otherwise fail one
// request). A rare notice on a live connection costs one reconnect.
bool went_away_while_idle(Connection& conn) {
  PGconn* pg = conn.native();
  pollfd p{PQsocket(pg), POLLIN, 0};
  if (p.fd < 0) return true;
  return ::poll(&p, 1, 0) != 0;
}

}  // namespace

Pool::Pool(PoolOptions options) : options_(std::move(options)), workers_(options_.connections) {
  for (std::size_t i = 0; i < options_.connections; ++i) idle_.push_back(std::make_unique<Slot>());
}

Pool::~Pool() {
  stop();
}

void Pool::stop() {
  workers_.stop();
  workers_.join();
}

std::unique_ptr<Pool::Slot> Pool::checkout() {
  std::lock_guard lock(mutex_);
  // There are as many slots as worker threads, so one is always free here.
  if (idle_.empty()) return std::make_unique<Slot>();
  auto slot = std::move(idle_.back());
  idle_.pop_back();
  return slot;
}

void Pool::give_back(std::unique_ptr<Slot> slot) {
  std::lock_guard lock(mutex_);
  idle_.push_back(std::move(slot));
}

std::optional<Error> Pool::ensure_connected(Slot& slot) {
  if (slot.conn && slot.conn->ok() && !went_away_while_idle(*slot.conn)) return std::nullopt;
  auto now = std::chrono::steady_clock::now();
  if (slot.last_attempt != std::chrono::steady_clock::time_point{} &&
      now - slot.last_attempt < kReconnectInterval && !reachable_.load()) {
    return Error{Error::Kind::unavailable, "", "the database is not reachable", "", ""};
  }
  slot.last_attempt = now;
  std::string startup =
      "-c statement_timeout=" + std::to_string(options_.statement_timeout.count());
  if (slot.conn) {
    slot.conn->reconnect();
  } else {
    slot.conn = std::make_unique<Connection>(options_.conninfo, startup);
  }
  if (!slot.conn->ok()) {
    if (reachable_.exchange(false)) log::warn("database", "not reachable: " + slot.conn->failure());
    return Error{Error::Kind::unavailable, "", "the database is not reachable", "", ""};
  }
  if (!reachable_.exchange(true)) log::info("database", "connected");
  return std::nullopt;
}

void Pool::note_connection_lost() {
  log::warn("database", "the connection was lost; reconnecting on the next request");
}

void Pool::begin_as(Connection& conn, Role role, const std::string& claims_json) {
  // The role name is a constant of ours (SET ROLE takes no parameters); the claims
  // are a bound value. Both last only until the end of the transaction.
  conn.exec("select set_config('request.jwt.claims', $1, true)", {claims_json});
  conn.exec("set local role " + std::string(role_name(role)));
}

}  // namespace tessivo::db
