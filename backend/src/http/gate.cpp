#include "http/gate.h"

#include <nlohmann/json.hpp>

#include "auth/caller.h"
#include "http/cors.h"
#include "settings/settings.h"

namespace tessivo::http {
namespace {

Response api_key_refusal(const Request& req) {
  bool present = req.headers.has("apikey") || req.query.find("apikey=") != std::string::npos;
  if (!present) {
    return Response::json(401, {{"message", "No API key found in request"},
                                {"hint", "No `apikey` request header or url param was found."}});
  }
  return Response::json(401,
                        {{"message", "Invalid API key"},
                         {"hint", "Double check the publishable key the client was built with."}});
}

}  // namespace

std::optional<Response> gate(const Request& req, const Route* route, const Settings& settings) {
  if (is_preflight(req)) return preflight_response(req, settings.allowed_origins);
  if (!route) return Response::json(404, {{"message", "Not found"}});
  if (route->options.loopback_only && !req.from_loopback) {
    return Response::json(403, {{"message", "Only available from this machine"}});
  }
  if (route->options.require_apikey && !auth::has_valid_apikey(req, settings)) {
    return api_key_refusal(req);
  }
  return std::nullopt;
}

}  // namespace tessivo::http
