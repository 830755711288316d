/*
 * Turns request credentials into a Caller. resolve_caller reads the Authorization header, answers
 * anonymous when it is absent, and otherwise hands the bearer token to caller_from_token.
 * caller_from_token accepts the publishable key as the anonymous caller, or a verified JWT with
 * this server's audience and role authenticated or anon. Each refusal fills problem and message
 * instead of throwing.
 */
#include "auth/caller.h"

#include <algorithm>
#include <chrono>

#include "http/query.h"
#include "settings/settings.h"
#include "util/crypto.h"

namespace tessivo::auth {

// A missing aud, or one that is neither a string nor an array, never matches. In an array,
// non-string entries are skipped.
bool has_audience(const nlohmann::json& claims, std::string_view audience) {
  auto aud = claims.find("aud");
  if (aud == claims.end()) return false;
  if (aud->is_string()) return *aud == audience;
  if (!aud->is_array()) return false;
  return std::any_of(aud->begin(), aud->end(),
                     [&](const nlohmann::json& a) { return a.is_string() && a == audience; });
}

Caller anonymous() {
  Caller c;
  c.claims = {{"role", "anon"}};
  return c;
}

CallerResult caller_from_token(std::string_view token, const Settings& settings) {
  CallerResult result;
  // The publishable key is not a JWT, so it is compared, in constant time, before any
  // verification.
  if (crypto::equal_constant_time(token, settings.publishable_key)) {
    result.caller = anonymous();
    return result;
  }
  // The current Unix time in seconds, against which verify_jwt judges the token's time claims.
  auto now = std::chrono::duration_cast<std::chrono::seconds>(
                 std::chrono::system_clock::now().time_since_epoch())
                 .count();
  auto check = verify_jwt(token, settings.jwt_secret, now);
  if (!check.ok()) {
    result.problem = check.status;
    result.message = std::string(describe(check.status));
    return result;
  }
  const auto& claims = check.claims;
  // Gives an empty string for a missing or non-string claim, which is how an absent sub is
  // detected below.
  auto text = [&](const char* name) -> std::string {
    auto it = claims.find(name);
    return it != claims.end() && it->is_string() ? it->get<std::string>() : std::string{};
  };
  // Only tokens made for this service's users count: the audience this server issues.
  if (!has_audience(claims, kAudience)) {
    result.problem = JwtStatus::malformed;
    result.message = "token is not for this audience";
    return result;
  }
  Caller caller;
  std::string role = text("role");
  if (role == "authenticated") {
    caller.role = db::Role::authenticated;
  } else if (role == "anon") {
    caller.role = db::Role::anon;
  } else {
    // service_role tokens would pass every row-level policy; nothing a client calls needs
    // one (the server's own work runs as service_role without a token), so none is taken.
    result.problem = JwtStatus::malformed;
    result.message = role == "service_role" ? "service_role tokens are not accepted here"
                                            : "token has an unknown role";
    return result;
  }
  caller.user_id = text("sub");
  // An anon token may have no subject; an authenticated one must have one.
  if (caller.role == db::Role::authenticated && caller.user_id.empty()) {
    result.problem = JwtStatus::malformed;
    result.message = "token has no subject";
    return result;
  }
  caller.email = text("email");
  caller.session_id = text("session_id");
  caller.claims = claims;
  result.caller = std::move(caller);
  return result;
}

CallerResult resolve_caller(const http::Request& request, const Settings& settings) {
  auto header = request.headers.get("Authorization");
  if (!header || header->empty()) {
    CallerResult result;
    result.caller = anonymous();
    return result;
  }
  std::string_view value = *header;
  constexpr std::string_view kBearer = "Bearer ";
  // The prefix is compared case-insensitively, so "bearer abc" is accepted. "Bearer " with nothing
  // after it fails the length check.
  if (value.size() <= kBearer.size() || !http::iequals(value.substr(0, kBearer.size()), kBearer)) {
    CallerResult result;
    result.problem = JwtStatus::malformed;
    result.message = "Authorization header is not a bearer token";
    return result;
  }
  return caller_from_token(value.substr(kBearer.size()), settings);
}

bool has_valid_apikey(const http::Request& request, const Settings& settings) {
  // With no publishable key configured, no request has a valid key.
  if (settings.publishable_key.empty()) return false;
  // A present header decides the answer; the query parameter is looked at only when there is no
  // header.
  if (auto key = request.headers.get("apikey")) {
    return crypto::equal_constant_time(*key, settings.publishable_key);
  }
  if (auto key = http::query_param(request.query, "apikey")) {
    return crypto::equal_constant_time(*key, settings.publishable_key);
  }
  return false;
}

}  // namespace tessivo::auth
