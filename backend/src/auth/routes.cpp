#include "auth/routes.h"

#include <nlohmann/json.hpp>

#include "auth/errors.h"
#include "settings/settings.h"

namespace tessivo::auth {
namespace {

using boost::asio::awaitable;

awaitable<http::Response> handle(server::Services& services, http::Request& req) {
  std::string_view path = std::string_view(req.path).substr(std::string_view("/auth/v1").size());
  if (path == "/settings" && req.method == "GET") {
    co_return auth_json(200, {{"external", {{"email", true}, {"phone", false}}},
                              {"disable_signup", false},
                              {"mailer_autoconfirm", false},
                              {"phone_autoconfirm", false}});
  }
  (void)services;
  co_return auth_error(404, "not_found", "Not found");
}

}  // namespace

void register_routes(http::Router& router, server::Services& services) {
  router.add("/auth/v1/", [&services](http::Request& req) { return handle(services, req); });
}

}  // namespace tessivo::auth
