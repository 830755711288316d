/*
 * Runs `gate` over a table of requests built against three routes (a keyed API, a loopback-only
 * mailbox and an open health path) and checks for each one either that it passes through to the
 * route or the refusal's status and JSON `message`. Every case starts from a fresh Request whose
 * method, query, `from_loopback` flag and headers come straight from the table.
 */
#include "http/gate.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "settings/settings.h"

namespace tessivo::http {
namespace {

TEST(Gate, DecidesFromTheHeaderAlone) {
  Settings settings;
  settings.publishable_key = "pk-test";
  settings.allowed_origins = {"http://127.0.0.1:28615"};
  // Default RouteOptions, so this route requires the apikey and is not loopback-only.
  Route api{"/rest/v1/", {}, {}, {}};
  RouteOptions local;
  local.require_apikey = false;
  local.loopback_only = true;
  // The key requirement is dropped so these cases exercise only the loopback check.
  Route mailbox{"/mailbox/v1/", local, {}, {}};
  RouteOptions open;
  open.require_apikey = false;
  Route health{"/health", open, {}, {}};

  struct Case {
    std::string name;
    const Route* route;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string method;
    std::string query;
    bool loopback;
    unsigned want;  // 0: passes to the route
    std::string message;
  };
  // The preflight case carries no apikey yet expects 204, which holds because `gate` answers
  // preflights before checking the key. The "another site on a loopback port" case has
  // `from_loopback` true, but its Host names another site, so `addressed_to_loopback` refuses it.
  const std::vector<Case> cases = {
      {"key in the header", &api, {{"apikey", "pk-test"}}, "GET", "", true, 0, ""},
      {"key in the query", &api, {}, "GET", "vsn=2.0.0&apikey=pk-test", true, 0, ""},
      {"no key", &api, {}, "GET", "", true, 401, "No API key found in request"},
      {"wrong key", &api, {{"apikey", "pk-other"}}, "GET", "", true, 401, "Invalid API key"},
      {"no route", nullptr, {{"apikey", "pk-test"}}, "GET", "", true, 404, "Not found"},
      {"open route", &health, {}, "GET", "", true, 0, ""},
      {"local route from here", &mailbox, {{"Host", "127.0.0.1:55321"}}, "GET", "", true, 0, ""},
      {"local route by name", &mailbox, {{"Host", "LOCALHOST"}}, "GET", "", true, 0, ""},
      {"local route over IPv6", &mailbox, {{"Host", "[::1]:80"}}, "GET", "", true, 0, ""},
      {"local route from elsewhere",
       &mailbox,
       {{"Host", "127.0.0.1"}},
       "GET",
       "",
       false,
       403,
       "Only available from this machine"},
      {"local route for another site",
       &mailbox,
       {{"Host", "evil.test"}},
       "GET",
       "",
       true,
       403,
       "Only available from this machine"},
      {"another site on a loopback port",
       &mailbox,
       {{"Host", "evil.test:55321"}},
       "GET",
       "",
       true,
       403,
       ""},
      {"no host", &mailbox, {}, "GET", "", true, 403, ""},
      {"a look-alike", &mailbox, {{"Host", "127.0.0.1.evil.test"}}, "GET", "", true, 403, ""},
      {"preflight before the key",
       &api,
       {{"Origin", "http://127.0.0.1:28615"}, {"Access-Control-Request-Method", "POST"}},
       "OPTIONS",
       "",
       true,
       204,
       ""},
  };
  for (const auto& c : cases) {
    Request req;
    req.method = c.method;
    req.query = c.query;
    req.from_loopback = c.loopback;
    for (const auto& [name, value] : c.headers) req.headers.add(name, value);
    auto verdict = gate(req, c.route, settings);
    if (c.want == 0) {
      // If a request that should pass is refused, the refusal body is printed to explain why.
      EXPECT_FALSE(verdict) << c.name << ": " << (verdict ? verdict->body : "");
      continue;
    }
    ASSERT_TRUE(verdict) << c.name;
    EXPECT_EQ(verdict->status, c.want) << c.name;
    // An empty `message` means the case checks only the status.
    if (!c.message.empty()) {
      EXPECT_EQ(nlohmann::json::parse(verdict->body).value("message", ""), c.message) << c.name;
    }
  }
}

}  // namespace
}  // namespace tessivo::http
