/*
 * Builds a call token's claims from a grant and signs them with the media server's API secret.
 */
#include "functions/call_token.h"

#include "auth/jwt.h"

namespace tessivo::functions {

nlohmann::json call_token_claims(const CallGrant& grant, std::string_view api_key,
                                 std::int64_t now) {
  // exp is nbf plus the lifetime: issued at 1'800'000'000, the token lasts until 1'800'000'120.
  // sub and jti both carry the identity.
  return {
      {"iss", api_key},
      {"sub", grant.identity},
      {"jti", grant.identity},
      {"name", grant.name},
      {"nbf", now},
      {"exp", now + kCallTokenLifetime.count()},
      {"video",
       {{"room", grant.room},
        {"roomJoin", true},
        {"canPublish", true},
        {"canPublishSources", nlohmann::json::array({"microphone"})},
        {"canSubscribe", true},
        {"canPublishData", false}}},
  };
}

std::string sign_call_token(const CallGrant& grant, std::string_view api_key,
                            std::string_view api_secret, std::int64_t now) {
  return auth::sign_jwt(call_token_claims(grant, api_key, now), api_secret);
}

}  // namespace tessivo::functions
