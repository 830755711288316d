/*
 * Builds, signs and reads back call tokens, makes and parses participant ids, and derives room
 * secrets. sign_call_token combines a fresh participant id and a random jti with call_token_claims
 * and signs the result with the API secret. read_call_token reverses this: it verifies the
 * signature at the token's own nbf, then requires every claim in the type call_token_claims
 * writes, a pid whose user part (from participant_user) equals sub, and a room that is a uuid. The
 * helpers in the anonymous namespace return nullopt, not an exception, when a claim is absent or
 * has another JSON type.
 */
#include "media/tokens.h"

#include "auth/jwt.h"
#include "functions/request.h"
#include "util/crypto.h"

namespace tessivo::media {
namespace {

// 36 is the length of a uuid in its usual hyphenated text form. The participant suffix is counted
// in hex digits, so new_participant_id draws half as many random bytes.
constexpr std::size_t kUuidLength = 36;
constexpr std::size_t kParticipantSuffix = 16;

// Accepts only 0-9 and a-f, so an upper-case suffix is refused. Empty text passes, but
// participant_user only calls this on exactly 16 characters.
bool is_lower_hex(std::string_view text) {
  for (char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

// Checking is_string first keeps get from throwing on a number or null; a missing claim and a
// claim of another type both give nullopt.
std::optional<std::string> string_claim(const nlohmann::json& claims, const char* name) {
  auto it = claims.find(name);
  if (it == claims.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// A string such as "1800000000" or a floating-point number is refused here, so read_call_token
// turns it down.
std::optional<std::int64_t> integer_claim(const nlohmann::json& claims, const char* name) {
  auto it = claims.find(name);
  if (it == claims.end() || !it->is_number_integer()) return std::nullopt;
  return it->get<std::int64_t>();
}

}  // namespace

std::string new_participant_id(std::string_view user) {
  // 8 random bytes give 16 hex digits, so an id is 36 + 1 + 16 = 53 characters, the exact form
  // participant_user accepts.
  return std::string(user) + "." + crypto::to_hex(crypto::random_bytes(kParticipantSuffix / 2));
}

// The length and the dot at index 36 are checked first, so both substr calls stay in range.
// "userA.1" fails here on length alone. The result is a view into `participant`, which must
// outlive it.
std::string_view participant_user(std::string_view participant) {
  if (participant.size() != kUuidLength + 1 + kParticipantSuffix || participant[kUuidLength] != '.')
    return {};
  auto user = participant.substr(0, kUuidLength);
  if (!functions::is_uuid(user) || !is_lower_hex(participant.substr(kUuidLength + 1))) return {};
  return user;
}

nlohmann::json call_token_claims(const CallGrant& grant, std::string_view api_key,
                                 std::string_view participant, std::string_view jti,
                                 std::int64_t now, std::chrono::seconds lifetime) {
  // nbf and exp are in seconds. With now 1800000000 and the default 120 s, exp is 1800000120.
  return {
      {"iss", api_key},
      {"sub", grant.identity},
      {"name", grant.name},
      {"room", grant.room},
      {"pid", participant},
      {"nbf", now},
      {"exp", now + lifetime.count()},
      {"jti", jti},
  };
}

std::string sign_call_token(const CallGrant& grant, std::string_view api_key,
                            std::string_view api_secret, std::int64_t now,
                            std::chrono::seconds lifetime) {
  // The 16 random bytes of the jti make two tokens for the same grant in the same second differ
  // even apart from the random pid.
  auto claims = call_token_claims(grant, api_key, new_participant_id(grant.identity),
                                  crypto::to_hex(crypto::random_bytes(16)), now, lifetime);
  return auth::sign_jwt(claims, api_secret);
}

std::optional<CallClaims> read_call_token(std::string_view token, std::string_view api_secret) {
  // The signature is checked at the moment the token was issued (its own nbf), which is the
  // one time at which verify_jwt must find it good; the payload is read first to know it.
  auto first = token.find('.');
  // Without a first dot, second stays npos. Either way, a token with fewer than two dots is
  // refused before any decoding.
  auto second = first == std::string_view::npos ? first : token.find('.', first + 1);
  if (second == std::string_view::npos) return std::nullopt;
  auto payload = crypto::base64url_decode(token.substr(first + 1, second - first - 1));
  if (!payload) return std::nullopt;
  // With exceptions turned off, bad JSON gives a discarded value, and the is_object check refuses
  // it.
  auto unverified = nlohmann::json::parse(*payload, nullptr, false);
  if (!unverified.is_object()) return std::nullopt;
  auto nbf = integer_claim(unverified, "nbf");
  if (!nbf) return std::nullopt;
  // Checking at nbf keeps exp from ever failing here, so long-expired tokens are still read. A
  // changed nbf breaks the signature, so the unverified read above cannot be used to pick another
  // time.
  auto check = auth::verify_jwt(token, api_secret, *nbf);
  if (!check.ok()) return std::nullopt;

  CallClaims out;
  auto room = string_claim(check.claims, "room");
  auto user = string_claim(check.claims, "sub");
  auto name = string_claim(check.claims, "name");
  auto participant = string_claim(check.claims, "pid");
  auto exp = integer_claim(check.claims, "exp");
  if (!room || !user || !name || !participant || !exp) return std::nullopt;
  // This ties the participant id to sub: a pid naming another user's id is refused even when it
  // carries a valid signature.
  if (participant_user(*participant) != *user || !functions::is_uuid(*room)) return std::nullopt;
  out.room = std::move(*room);
  out.user = std::move(*user);
  out.name = std::move(*name);
  out.participant = std::move(*participant);
  out.issued = *nbf;
  out.expires = *exp;
  return out;
}

std::string room_secret(std::string_view admin_secret, std::string_view room) {
  // HMAC-SHA256 of the room id keyed by the admin secret, in hex: 64 characters. The same inputs
  // always give the same secret.
  return crypto::to_hex(crypto::hmac_sha256(admin_secret, "audiobridge room " + std::string(room)));
}

}  // namespace tessivo::media
