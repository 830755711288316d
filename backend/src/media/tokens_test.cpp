/*
 * Unit tests of the call-token functions: the claims a grant produces, that each signed token is
 * new, the two-minute window verify_jwt enforces, which tokens read_call_token reads back, how
 * participant ids are parsed, and how room secrets vary. Tests that sign, draw random bytes or
 * compute an HMAC call crypto::init() first.
 */
#include "media/tokens.h"

#include <gtest/gtest.h>

#include "auth/jwt.h"
#include "util/crypto.h"

namespace tessivo::media {
namespace {

// A fixed secret and a fixed clock make nbf and exp predictable in every case.
constexpr std::string_view kSecret = "media-secret-media-secret-media-secret";
constexpr std::int64_t kNow = 1'800'000'000;
// Room and identity are uuid-shaped, so read_call_token's room and pid checks accept tokens built
// from this grant.
const CallGrant kGrant{"0b6a4c1e-8f7d-4a51-9c1b-5d8e2f3a4b6c",
                       "6f1c2a54-0000-4000-8000-000000000001", "Dana Deckhand"};

TEST(CallToken, ClaimsNameRoomIdentityParticipantAndLifetime) {
  struct Case {
    CallGrant grant;
    std::string key;
    std::int64_t now;
  };
  // A name with quotes and non-ASCII characters, and an empty name at time 0, must come back
  // exactly as given.
  const std::vector<Case> cases = {
      {kGrant, "APIkey1", kNow},
      {{"11111111-2222-4333-8444-555555555555", "6f1c2a54-0000-4000-8000-000000000002",
        "Ægir \"Ø\" 船"},
       "another-key",
       kNow + 7},
      {{"11111111-2222-4333-8444-555555555555", "6f1c2a54-0000-4000-8000-000000000003", ""},
       "k",
       0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.grant.name);
    // pid and jti are passed in fixed, so only call_token_claims is tested. exp is expected at now
    // + 120 from the default lifetime.
    auto claims = call_token_claims(c.grant, c.key, "p", "j", c.now);
    EXPECT_EQ(claims["iss"], c.key);
    EXPECT_EQ(claims["sub"], c.grant.identity);
    EXPECT_EQ(claims["name"], c.grant.name);
    EXPECT_EQ(claims["room"], c.grant.room);
    EXPECT_EQ(claims["pid"], "p");
    EXPECT_EQ(claims["jti"], "j");
    EXPECT_EQ(claims["nbf"], c.now);
    EXPECT_EQ(claims["exp"], c.now + 120);
  }
}

TEST(CallToken, EveryTokenIsNewAndNamesAParticipantOfItsUser) {
  crypto::init();
  // Same grant, same second: the two tokens still differ because of the random pid and jti.
  auto a = sign_call_token(kGrant, "APIkey1", kSecret, kNow);
  auto b = sign_call_token(kGrant, "APIkey1", kSecret, kNow);
  EXPECT_NE(a, b);
  auto ca = read_call_token(a, kSecret);
  auto cb = read_call_token(b, kSecret);
  ASSERT_TRUE(ca && cb);
  EXPECT_NE(ca->participant, cb->participant);
  // Pointers let one set of checks run over both decoded tokens.
  for (const auto* c : {&*ca, &*cb}) {
    EXPECT_EQ(participant_user(c->participant), kGrant.identity);
    EXPECT_EQ(c->room, kGrant.room);
    EXPECT_EQ(c->user, kGrant.identity);
    EXPECT_EQ(c->name, kGrant.name);
    EXPECT_EQ(c->issued, kNow);
    EXPECT_EQ(c->expires, kNow + 120);
  }
}

TEST(CallToken, SignedWithTheApiSecretAndGoodForJoiningTwoMinutes) {
  crypto::init();
  const auto token = sign_call_token(kGrant, "APIkey1", kSecret, kNow);
  struct Case {
    std::string_view secret;
    std::int64_t at;
    auth::JwtStatus want;
  };
  // verify_jwt allows five seconds of clock difference either way.
  const std::vector<Case> cases = {
      {kSecret, kNow, auth::JwtStatus::ok},
      {kSecret, kNow + 119, auth::JwtStatus::ok},
      {kSecret, kNow + 125, auth::JwtStatus::expired},
      {kSecret, kNow - 10, auth::JwtStatus::not_yet_valid},
      {"another-secret-another-secret-another", kNow, auth::JwtStatus::bad_signature},
  };
  // exp is kNow + 120. kNow + 125 is five seconds past it and is expected to count as expired.
  // kNow - 10 is ten seconds before nbf and is expected to count as not yet valid.
  for (const auto& c : cases) {
    EXPECT_EQ(auth::verify_jwt(token, c.secret, c.at).status, c.want)
        << c.secret << " at " << c.at - kNow;
  }
}

// Janus names the token a session attached with in its events, long after it expired; only
// tokens this backend signed, in the shape it signs them, are read.
TEST(CallToken, ReadBackOnlyWhenThisBackendSignedIt) {
  crypto::init();
  // Starts from valid claims with a well-formed pid; merge_patch then overrides single claims, and
  // a null value removes the claim.
  auto claims = [](nlohmann::json patch) {
    auto c = call_token_claims(kGrant, "k", kGrant.identity + ".0123456789abcdef", "j", kNow);
    c.merge_patch(patch);
    return c;
  };
  const auto good = auth::sign_jwt(claims(nlohmann::json::object()), kSecret);
  // Issued at time 1000 and expired long ago, yet still readable, because read_call_token verifies
  // at the token's own nbf.
  const auto stale = sign_call_token(kGrant, "k", kSecret, 1000);
  struct Case {
    std::string name;
    std::string token;
    bool readable;
  };
  // "two parts" has no second dot and is refused before decoding. "forged signature" keeps the
  // payload and replaces the signature. "nbf a string" fails the integer check before the
  // signature is looked at.
  const std::vector<Case> cases = {
      {"signed here", good, true},
      {"expired long ago", stale, true},
      {"another secret",
       auth::sign_jwt(claims(nlohmann::json::object()), "another-secret-another-secret-another"),
       false},
      {"forged signature", good.substr(0, good.rfind('.') + 1) + "AAAA", false},
      {"not a token", "tokA", false},
      {"two parts", good.substr(0, good.rfind('.')), false},
      {"room not a uuid", auth::sign_jwt(claims({{"room", "lobby"}}), kSecret), false},
      {"participant of another user",
       auth::sign_jwt(claims({{"pid", "6f1c2a54-0000-4000-8000-000000000009.0123456789abcdef"}}),
                      kSecret),
       false},
      {"participant without suffix", auth::sign_jwt(claims({{"pid", kGrant.identity}}), kSecret),
       false},
      {"name missing", auth::sign_jwt(claims({{"name", nullptr}}), kSecret), false},
      {"nbf a string", auth::sign_jwt(claims({{"nbf", "1800000000"}}), kSecret), false},
      {"exp missing", auth::sign_jwt(claims({{"exp", nullptr}}), kSecret), false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(read_call_token(c.token, kSecret).has_value(), c.readable) << c.name;
  }
}

// Refused forms: upper-case hex, a 15-digit suffix, 'x' in place of the dot, a short id, and empty
// text. Each returns an empty view.
TEST(CallToken, ParticipantIdsCarryTheirUser) {
  const std::string user = "6f1c2a54-0000-4000-8000-000000000001";
  const std::vector<std::pair<std::string, std::string>> cases = {
      {user + ".0123456789abcdef", user},
      {new_participant_id(user), user},
      {user + ".0123456789ABCDEF", ""},
      {user + ".0123456789abcde", ""},
      {user + "x0123456789abcdef", ""},
      {"userA.1", ""},
      {"", ""},
  };
  for (const auto& [participant, want] : cases)
    EXPECT_EQ(participant_user(participant), want) << participant;
}

// 64 characters is the hex of a 32-byte SHA-256 MAC.
TEST(CallToken, RoomSecretsDifferPerRoomAndAdminSecret) {
  crypto::init();
  auto a = room_secret("admin-secret-1", kGrant.room);
  EXPECT_EQ(a, room_secret("admin-secret-1", kGrant.room));
  EXPECT_NE(a, room_secret("admin-secret-2", kGrant.room));
  EXPECT_NE(a, room_secret("admin-secret-1", "11111111-2222-4333-8444-555555555555"));
  EXPECT_EQ(a.size(), 64u);
}

}  // namespace
}  // namespace tessivo::media
