// The PostgreSQL connection pool. libpq is blocking, so database work runs on the
// pool's own worker threads (one per connection) and the I/O threads only await it:
//
//   auto outcome = co_await pool.as_role(db::Role::authenticated, caller.claims_json(),
//       [&](db::Connection& c) { return c.exec("select … where id = $1", {id}).rows(); });
//   if (!outcome) co_return error_response(outcome.error());
//
// The work function runs on a worker thread: it may block, must not touch the
// request's coroutine state concurrently, and throws QueryError (via Connection) on
// failure. Every failure arrives as a db::Error in the Expected, never as an exception.
//
// When the database is down, work fails at once with Error::Kind::unavailable (the
// server answers 503); connections are re-established on later work by themselves.
#pragma once

#include <atomic>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <variant>
#include <vector>

#include "db/connection.h"
#include "db/role.h"
#include "util/expected.h"

namespace tessivo::db {

struct Done {};  // the value of work that gives nothing

struct PoolOptions {
  std::string conninfo;
  std::size_t connections = 8;
  std::chrono::milliseconds statement_timeout{15000};
  std::size_t max_queued = 1024;  // more waiting work than this is refused (busy)
};

class Pool {
 public:
  // What work(Connection&) gives; Done for work that gives nothing.
  template <class Work>
  using result_of = std::conditional_t<std::is_void_v<std::invoke_result_t<Work, Connection&>>,
                                       Done, std::invoke_result_t<Work, Connection&>>;

  explicit Pool(PoolOptions options);
  ~Pool();
  Pool(const Pool&) = delete;
  Pool& operator=(const Pool&) = delete;

  // Runs work(Connection&) on a worker thread with a connection of its own.
  template <class Work>
  auto run(Work work) -> boost::asio::awaitable<Expected<result_of<Work>, Error>>;

  // Runs work(Connection&) inside one transaction.
  template <class Work>
  auto transaction(Work work) -> boost::asio::awaitable<Expected<result_of<Work>, Error>>;

  // Runs work(Connection&) inside one transaction as `role`, with `claims_json` in
  // request.jwt.claims so that auth.uid(), auth.role() and auth.jwt() answer for the
  // caller and row-level policies apply.
  template <class Work>
  auto as_role(Role role, std::string claims_json, Work work)
      -> boost::asio::awaitable<Expected<result_of<Work>, Error>>;

  // Stops the workers after the work in progress (at shutdown).
  void stop();

  // Whether the last attempt to reach the database worked (for /health).
  bool reachable() const { return reachable_.load(); }

 private:
  struct Slot;
  std::unique_ptr<Slot> checkout();
  void give_back(std::unique_ptr<Slot> slot);
  // Brings a slot's connection up; nullopt on success, else the error to report.
  std::optional<Error> ensure_connected(Slot& slot);

  template <class Work>
  Expected<result_of<Work>, Error> execute(Work& work);

  static void begin_as(Connection& conn, Role role, const std::string& claims_json);
  static void note_connection_lost();

  PoolOptions options_;
  boost::asio::thread_pool workers_;
  std::mutex mutex_;
  std::vector<std::unique_ptr<Slot>> idle_;
  std::atomic<std::size_t> queued_{0};
  std::atomic<bool> reachable_{false};
};

struct Pool::Slot {
  std::unique_ptr<Connection> conn;
  std::chrono::steady_clock::time_point last_attempt{};
};

template <class Work>
Expected<Pool::result_of<Work>, Error> Pool::execute(Work& work) {
  auto slot = checkout();
  if (auto error = ensure_connected(*slot)) {
    give_back(std::move(slot));
    return *error;
  }
  try {
    if constexpr (std::is_void_v<std::invoke_result_t<Work, Connection&>>) {
      work(*slot->conn);
      give_back(std::move(slot));
      return Done{};
    } else {
      auto value = work(*slot->conn);
      give_back(std::move(slot));
      return value;
    }
  } catch (const QueryError& e) {
    Error error = e.error();
    if (!slot->conn->ok()) {
      error.kind = Error::Kind::unavailable;
      if (reachable_.exchange(false)) note_connection_lost();
    }
    give_back(std::move(slot));
    return error;
  }
}

template <class Work>
auto Pool::run(Work work) -> boost::asio::awaitable<Expected<result_of<Work>, Error>> {
  if (queued_.load() >= options_.max_queued) {
    co_return Error{Error::Kind::busy, "", "the server is busy", "", ""};
  }
  ++queued_;
  struct Release {
    std::atomic<std::size_t>& n;
    ~Release() { --n; }
  } release{queued_};
  co_return co_await boost::asio::co_spawn(
      workers_,
      [this, &work]() -> boost::asio::awaitable<Expected<result_of<Work>, Error>> {
        co_return execute(work);
      },
      boost::asio::use_awaitable);
}

template <class Work>
auto Pool::transaction(Work work) -> boost::asio::awaitable<Expected<result_of<Work>, Error>> {
  co_return co_await run(
      [&work](Connection& conn) { return in_transaction(conn, [&] { return work(conn); }); });
}

template <class Work>
auto Pool::as_role(Role role, std::string claims_json, Work work)
    -> boost::asio::awaitable<Expected<result_of<Work>, Error>> {
  co_return co_await run([&](Connection& conn) {
    return in_transaction(conn, [&] {
      begin_as(conn, role, claims_json);
      return work(conn);
    });
  });
}

}  // namespace tessivo::db
