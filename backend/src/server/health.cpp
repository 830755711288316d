#include "server/health.h"

#include <chrono>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>

#include "db/pool.h"

namespace tessivo::server {
namespace {

using Clock = std::chrono::steady_clock;

// The database is asked at most this often, whoever calls: /health needs no key, so a
// flood of it must not become a flood of database work.
constexpr auto kProbeInterval = std::chrono::seconds(1);

struct Probe {
  std::mutex mutex;
  Clock::time_point checked{};
  bool up = false;
  bool running = false;
};

// Whether the database answers: the last probe's finding while it is fresh or another
// request is probing, else a new probe. A connection lost since the probe (the pool saw a
// query fail) counts at once: the cache may hide a recovery for a second, never an outage.
boost::asio::awaitable<bool> database_up(Probe& probe, db::Pool& pool) {
  {
    std::lock_guard lock(probe.mutex);
    bool fresh =
        probe.checked != Clock::time_point{} && Clock::now() - probe.checked < kProbeInterval;
    const bool reachable = pool.reachable();
    if (fresh) co_return reachable ? probe.up : false;
    if (probe.running) {
      co_return reachable && (probe.checked == Clock::time_point{} || probe.up);
    }
    probe.running = true;
  }
  auto ping = co_await pool.run([](db::Connection& c) { c.exec("select 1"); });
  std::lock_guard lock(probe.mutex);
  probe.running = false;
  probe.up = static_cast<bool>(ping);
  probe.checked = Clock::now();
  co_return probe.up;
}

}  // namespace

void register_health(http::Router& router, Services& services) {
  http::RouteOptions options;
  options.require_apikey = false;
  auto probe = std::make_shared<Probe>();
  router.add(
      "/health",
      [&services, probe](http::Request& req) -> boost::asio::awaitable<http::Response> {
        if (req.method != "GET" && req.method != "HEAD") {
          auto r = http::Response::json(405, {{"message", "Method not allowed"}});
          r.headers.set("Allow", "GET, HEAD");
          co_return r;
        }
        bool up = co_await database_up(*probe, services.db);
        auto r = http::Response::json(
            up ? 200 : 503, {{"status", up ? "ok" : "degraded"}, {"database", up ? "up" : "down"}});
        r.headers.set("Cache-Control", "no-store");
        co_return r;
      },
      options);
}

}  // namespace tessivo::server
