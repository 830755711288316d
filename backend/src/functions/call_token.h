// The access token that lets a member into the voice call of a conversation.
//
// The media server's tokens are HS256 JWTs signed with its API secret, in the layout of
// LiveKit access tokens, which the media-room layer reads:
//   iss   the API key (which secret signed it)
//   sub   the participant's identity: the user id
//   name  the name others see in the call: the display name
//   nbf, exp   valid from now for two minutes: long enough to connect over a slow link,
//              short enough that a leaked token opens nothing later
//   jti   the identity, as LiveKit sets it
//   video the grants: join the room named by the conversation id, publish (the microphone
//         only: calls are audio) and subscribe; no data messages
#pragma once

#include <chrono>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace tessivo::functions {

inline constexpr std::chrono::seconds kCallTokenLifetime{120};

struct CallGrant {
  std::string room;      // the conversation id
  std::string identity;  // the user id
  std::string name;      // the display name
};

// The claims of a call token issued at `now` (seconds since the epoch).
nlohmann::json call_token_claims(const CallGrant& grant, std::string_view api_key,
                                 std::int64_t now);

// The signed token.
std::string sign_call_token(const CallGrant& grant, std::string_view api_key,
                            std::string_view api_secret, std::int64_t now);

}  // namespace tessivo::functions
