/*
 * Checks two things: longest-prefix matching with the slash boundary rule over three routes, and
 * the CORS helpers. For CORS, a preflight from the listed origin gets Allow-Origin and an echo of
 * its requested headers, and a plain request gets expose headers. A requested-headers value
 * containing CR LF is not echoed.
 */
#include "http/router.h"

#include <gtest/gtest.h>

#include "http/cors.h"

namespace tessivo::http {
namespace {

TEST(Router, LongestPrefixWinsAndBoundariesHold) {
  Router router;
  auto none = [](Request&) -> boost::asio::awaitable<Response> { co_return Response::empty(204); };
  router.add("/storage/v1/", none);
  router.add("/storage/v1/upload/resumable", none);
  router.add("/health", none);

  struct Case {
    std::string path;
    std::string want;  // "" = no route
  };
  // "/storage/v1/upload/resumablex" falls back to "/storage/v1/" because the longer prefix has no
  // trailing slash and is followed by 'x'. "/storage/v1" is shorter than "/storage/v1/", so
  // nothing matches it.
  const std::vector<Case> cases = {
      {"/storage/v1/object/a/b", "/storage/v1/"},
      {"/storage/v1/upload/resumable", "/storage/v1/upload/resumable"},
      {"/storage/v1/upload/resumable/abc", "/storage/v1/upload/resumable"},
      {"/storage/v1/upload/resumablex", "/storage/v1/"},
      {"/health", "/health"},
      {"/healthz", ""},
      {"/storage/v1", ""},
      {"/", ""},
  };
  for (const auto& c : cases) {
    const Route* r = router.match(c.path);
    EXPECT_EQ(r ? r->prefix : "", c.want) << c.path;
  }
}

// A preflight from `origin` asking to send POST with the apikey and content-type headers.
Request preflight(std::string origin) {
  Request r;
  r.method = "OPTIONS";
  r.headers.add("Origin", origin);
  r.headers.add("Access-Control-Request-Method", "POST");
  r.headers.add("Access-Control-Request-Headers", "apikey, content-type");
  return r;
}

TEST(Cors, OnlyListedOriginsGetHeaders) {
  const std::vector<std::string> allowed = {"http://127.0.0.1:28615"};
  auto ok = preflight_response(preflight("http://127.0.0.1:28615"), allowed);
  EXPECT_EQ(ok.headers.get("Access-Control-Allow-Origin"), "http://127.0.0.1:28615");
  EXPECT_EQ(ok.headers.get("Access-Control-Allow-Headers"), "apikey, content-type");

  // Port 28616 is not the listed origin, so no Allow-Origin is added.
  auto refused = preflight_response(preflight("http://127.0.0.1:28616"), allowed);
  EXPECT_FALSE(refused.headers.has("Access-Control-Allow-Origin"));

  Request plain;
  plain.method = "GET";
  plain.headers.add("Origin", "http://127.0.0.1:28615");
  Response res;
  add_cors_headers(res, plain, allowed);
  // No expose list is passed here, yet the name is present, so it comes from `add_cors_headers`
  // itself.
  EXPECT_TRUE(res.headers.get("Access-Control-Expose-Headers")->find("X-Supabase-Api-Version") !=
              std::string_view::npos);
  EXPECT_FALSE(is_preflight(plain));
}

TEST(Cors, MalformedRequestedHeadersAreNotEchoed) {
  auto req = preflight("http://127.0.0.1:28615");
  // `set` replaces the requested headers with a value that embeds CR LF and a second header line.
  req.headers.set("Access-Control-Request-Headers", "apikey\r\nX-Evil: 1");
  auto res = preflight_response(req, {"http://127.0.0.1:28615"});
  EXPECT_FALSE(res.headers.has("Access-Control-Allow-Headers"));
}

}  // namespace
}  // namespace tessivo::http
