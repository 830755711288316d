// The router: path prefixes → module handlers.
//
// ── How to add a module ─────────────────────────────────────────────────────────
// 1. Make a folder backend/src/<module>/ (CMake picks up every .cpp by itself; tests
//    are files named *_test.cpp beside the code, GoogleTest).
// 2. Give it a header with its contract and one entry point:
//        void register_routes(http::Router& router, server::Services& services);
//    `Services` (server/services.h) holds the settings, the database pool and the
//    shared services (mail, rate limits, …); add a member there if your module
//    offers something other modules use (e.g. realtime's broadcast hub).
// 3. Add one line to backend/src/server/modules.cpp.
//
// In register_routes:
//        router.add("/rest/v1/", [&services](http::Request& req) -> awaitable<http::Response> {
//          auto who = auth::resolve_caller(req, services.settings);   // auth/caller.h
//          …
//          auto rows = co_await services.db.as_role(who.caller->role, who.caller->claims_json(),
//                                                   [&](db::Connection& c) { … });
//          co_return http::Response::json(200, …);
//        });
//
// What the router does before your handler runs:
// - longest matching prefix wins; the method is yours to check (answer 405 yourself);
// - the `apikey` check (header `apikey`, or query parameter `apikey`) unless the
//   route sets require_apikey = false; a wrong key gets 401 and never reaches you;
// - CORS: preflights are answered here, and allowed origins get the CORS headers on
//   your answer; list extra response headers the browser must read in
//   RouteOptions::expose_headers;
// - request size: the body is read whole up to max_body_bytes (413 above), or handed
//   over as a stream (Request::body_reader) with stream_body = true;
// - an exception escaping your handler becomes 500 (logged); prefer answering.
// A db::Error of kind unavailable or busy should become 503: db_unavailable_response()
// words it the same way for every module that has no error shape of its own.
//
// WebSocket: router.add_upgrade(prefix, handler, options): the handler gets the
// connection (http/upgrade.h) after the apikey check and does the handshake itself.
// ─────────────────────────────────────────────────────────────────────────────────
#pragma once

#include <boost/asio/awaitable.hpp>
#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "http/message.h"

namespace tessivo::http {

struct WebSocketUpgrade;  // http/upgrade.h

using Handler = std::function<boost::asio::awaitable<Response>(Request&)>;
using UpgradeHandler = std::function<boost::asio::awaitable<void>(WebSocketUpgrade&)>;

struct RouteOptions {
  bool require_apikey = true;
  bool loopback_only = false;               // refuse (403) callers that are not on this machine
  std::size_t max_body_bytes = 0;           // 0: the server's default (settings)
  bool stream_body = false;                 // hand the body over as Request::body_reader
  std::vector<std::string> expose_headers;  // added to Access-Control-Expose-Headers
};

struct Route {
  std::string prefix;
  RouteOptions options;
  Handler handler;         // set for plain routes
  UpgradeHandler upgrade;  // set for WebSocket routes
};

class Router {
 public:
  // `prefix` starts with '/'; "/auth/v1/" matches "/auth/v1/token" but not "/auth/v10".
  // A prefix without a trailing slash matches exactly that path and its sub-paths.
  void add(std::string prefix, Handler handler, RouteOptions options = {});
  void add_upgrade(std::string prefix, UpgradeHandler handler, RouteOptions options = {});

  // The route for a path, or nullptr.
  const Route* match(std::string_view path) const;
  const std::vector<Route>& routes() const { return routes_; }

 private:
  std::vector<Route> routes_;
};

// True when `prefix` covers `path` by the rule above.
bool prefix_matches(std::string_view prefix, std::string_view path);

// 503 with a short JSON message, for a database that is down or overloaded.
Response db_unavailable_response();

}  // namespace tessivo::http
