// The pass into the voice call of a conversation, and the names the media server knows a
// call by.
//
// A call token is an HS256 JWT signed with the media API secret. The backend registers it
// at Janus as a stored token (Janus checks it on every request of the session) and adds it
// to the room's allowed list (so it joins that one room). Janus treats tokens as opaque; the
// signature lets this backend read them back from Janus's events, also after a restart,
// without trusting anything the client sent.
//   iss   the API key (which backend issued it)
//   sub   the participant's user id
//   name  the name others see in the call: the display name at issue time
//   room  the room: the conversation id
//   pid   the participant id the client must join with: "<user id>.<random>", unique per
//         token, so a second device of the same user is a second participant the backend
//         can tell apart and end
//   nbf, exp   valid for joining from now for two minutes (kCallTokenLifetime, a setting):
//              long enough to connect over a slow link, short enough that a leaked token
//              opens nothing later
//   jti   random: every token is a different string, also twice in one second
#pragma once

#include <chrono>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace tessivo::media {

inline constexpr std::chrono::seconds kCallTokenLifetime{120};

struct CallGrant {
  std::string room;      // the conversation id
  std::string identity;  // the user id
  std::string name;      // the display name
};

// What a verified call token says.
struct CallClaims {
  std::string room;
  std::string user;
  std::string name;
  std::string participant;   // pid
  std::int64_t issued = 0;   // nbf
  std::int64_t expires = 0;  // exp
};

// A participant id for `user`: the user id, a dot and 16 random hexadecimal digits.
std::string new_participant_id(std::string_view user);

// The user part of a participant id ("" when `participant` has none of this form).
std::string_view participant_user(std::string_view participant);

// The claims of a call token issued at `now` (seconds since the epoch), with participant id
// `participant` and token id `jti`.
nlohmann::json call_token_claims(const CallGrant& grant, std::string_view api_key,
                                 std::string_view participant, std::string_view jti,
                                 std::int64_t now,
                                 std::chrono::seconds lifetime = kCallTokenLifetime);

// A new signed token, with a fresh participant id and token id.
std::string sign_call_token(const CallGrant& grant, std::string_view api_key,
                            std::string_view api_secret, std::int64_t now,
                            std::chrono::seconds lifetime = kCallTokenLifetime);

// The claims of a token this backend signed, whatever the time: Janus reports a token for
// as long as the session that used it lives, which may be long after it stopped being good
// for joining. nullopt for anything else (another secret, another shape, a forgery).
std::optional<CallClaims> read_call_token(std::string_view token, std::string_view api_secret);

// The AudioBridge room secret of a conversation (needed to kick, allow and destroy), derived
// from the admin secret so that nothing per room has to be stored.
std::string room_secret(std::string_view admin_secret, std::string_view room);

}  // namespace tessivo::media
