#include "http/gate.h"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "auth/caller.h"
#include "http/cors.h"
#include "settings/settings.h"

namespace tessivo::http {
namespace {

// ":<digits>" of a Host header's port.
bool valid_port(std::string_view colon_port) {
  if (colon_port.size() < 2 || colon_port.size() > 6 || colon_port[0] != ':') return false;
  return std::all_of(colon_port.begin() + 1, colon_port.end(),
                     [](char c) { return c >= '0' && c <= '9'; });
}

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

bool addressed_to_loopback(const Request& req) {
  auto host = req.headers.get("Host");
  if (!host) return false;
  std::string_view name = *host;
  if (name.starts_with('[')) {
    auto close = name.find(']');
    if (close == std::string_view::npos) return false;
    std::string_view rest = name.substr(close + 1);
    name = name.substr(0, close + 1);
    if (!rest.empty() && !valid_port(rest)) return false;
  } else if (auto colon = name.rfind(':'); colon != std::string_view::npos) {
    if (!valid_port(name.substr(colon))) return false;
    name = name.substr(0, colon);
  }
  return iequals(name, "localhost") || name == "127.0.0.1" || name == "[::1]";
}

std::optional<Response> gate(const Request& req, const Route* route, const Settings& settings) {
  if (is_preflight(req)) return preflight_response(req, settings.allowed_origins);
  if (!route) return Response::json(404, {{"message", "Not found"}});
  // This machine only, and addressed to it by name or loopback address: a page from
  // elsewhere reaching us through DNS rebinding, or a local proxy passing on a request for
  // another site, names some other host.
  if (route->options.loopback_only && (!req.from_loopback || !addressed_to_loopback(req))) {
    return Response::json(403, {{"message", "Only available from this machine"}});
  }
  if (route->options.require_apikey && !auth::has_valid_apikey(req, settings)) {
    return api_key_refusal(req);
  }
  return std::nullopt;
}

}  // namespace tessivo::http
