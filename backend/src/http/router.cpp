/*
 * Routes are kept in registration order. `match` scans all of them and keeps the longest prefix
 * that covers the path. Both `add` and `add_upgrade` refuse a prefix that does not begin with '/',
 * and each fills exactly one of `handler` and `upgrade`.
 */
#include "http/router.h"

#include <nlohmann/json.hpp>
#include <stdexcept>

namespace tessivo::http {

bool prefix_matches(std::string_view prefix, std::string_view path) {
  // `substr` clamps to the path's length, so a path shorter than the prefix compares unequal.
  if (path.substr(0, prefix.size()) != prefix) return false;
  if (prefix.ends_with('/') || path.size() == prefix.size()) return true;
  // A prefix without a trailing slash needs the path to end there or continue with '/': "/health"
  // covers "/health/x" but not "/healthz".
  return path[prefix.size()] == '/';
}

void Router::add(std::string prefix, Handler handler, RouteOptions options) {
  if (prefix.empty() || prefix.front() != '/')
    throw std::invalid_argument("route prefix must start with /");
  routes_.push_back(Route{std::move(prefix), std::move(options), std::move(handler), {}});
}

void Router::add_upgrade(std::string prefix, UpgradeHandler handler, RouteOptions options) {
  if (prefix.empty() || prefix.front() != '/')
    throw std::invalid_argument("route prefix must start with /");
  routes_.push_back(Route{std::move(prefix), std::move(options), {}, std::move(handler)});
}

const Route* Router::match(std::string_view path) const {
  const Route* best = nullptr;
  for (const auto& route : routes_) {
    if (prefix_matches(route.prefix, path) &&
        (!best || route.prefix.size() > best->prefix.size())) {
      best = &route;
    }
  }
  return best;
}

Response db_unavailable_response() {
  auto r = Response::json(
      503, {{"message", "The database is not reachable right now. Try again shortly."},
            {"error", "service_unavailable"}});
  // Asks clients to retry after 2 seconds.
  r.headers.set("Retry-After", "2");
  return r;
}

}  // namespace tessivo::http
