// Who is calling: derived from the request's Authorization header the same way for
// every module. No header, or "Bearer <publishable key>", is the anonymous caller; a
// valid access token (HS256, this server's audience, role authenticated or anon) is the
// signed-in user. service_role tokens are refused everywhere. Modules word the failures themselves
// (REST, storage and auth each have their own error shapes).
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "auth/jwt.h"
#include "db/role.h"
#include "http/message.h"

namespace tessivo {
struct Settings;
}

namespace tessivo::auth {

struct Caller {
  db::Role role = db::Role::anon;
  std::string user_id;                               // the token's `sub`; empty for anon
  std::string email;                                 // the token's `email`, if any
  std::string session_id;                            // the token's `session_id`, if any
  nlohmann::json claims = nlohmann::json::object();  // as verified; {"role":"anon"} for anon

  bool signed_in() const { return role == db::Role::authenticated && !user_id.empty(); }
  // The claims as the database reads them from request.jwt.claims.
  std::string claims_json() const { return claims.dump(); }
};

struct CallerResult {
  std::optional<Caller> caller;       // set when the credentials are acceptable
  JwtStatus problem = JwtStatus::ok;  // why not, otherwise
  std::string message;                // one line for the error body
};

CallerResult resolve_caller(const http::Request& request, const Settings& settings);

// The audience of the access tokens this server issues; a token for any other is refused.
inline constexpr std::string_view kAudience = "authenticated";

// Whether the claims' `aud` (a string, or a list of strings) names `audience`.
bool has_audience(const nlohmann::json& claims, std::string_view audience);

// Verifies a bare access token (realtime's access_token, tus headers read by hand).
CallerResult caller_from_token(std::string_view token, const Settings& settings);

// The anonymous caller.
Caller anonymous();

// True when the request's `apikey` header (or `apikey` query parameter, which
// WebSocket clients use) carries the publishable key.
bool has_valid_apikey(const http::Request& request, const Settings& settings);

}  // namespace tessivo::auth
