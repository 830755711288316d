#include "server/health.h"

#include <nlohmann/json.hpp>

#include "db/pool.h"

namespace tessivo::server {

void register_health(http::Router& router, Services& services) {
  http::RouteOptions options;
  options.require_apikey = false;
  router.add(
      "/health",
      [&services](http::Request& req) -> boost::asio::awaitable<http::Response> {
        if (req.method != "GET" && req.method != "HEAD") {
          auto r = http::Response::json(405, {{"message", "Method not allowed"}});
          r.headers.set("Allow", "GET, HEAD");
          co_return r;
        }
        auto ping = co_await services.db.run([](db::Connection& c) { c.exec("select 1"); });
        bool up = static_cast<bool>(ping);
        auto r = http::Response::json(
            up ? 200 : 503, {{"status", up ? "ok" : "degraded"}, {"database", up ? "up" : "down"}});
        r.headers.set("Cache-Control", "no-store");
        co_return r;
      },
      options);
}

}  // namespace tessivo::server
