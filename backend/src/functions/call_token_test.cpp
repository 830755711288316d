/*
 * Checks each claim of a call token for several grants, then signs one token and verifies it
 * against the right and a wrong secret at times around its two-minute window.
 */
#include "functions/call_token.h"

#include <gtest/gtest.h>

#include "auth/jwt.h"
#include "util/crypto.h"

namespace tessivo::functions {
namespace {

// Any fixed secret works; the bad-signature case only needs a different one.
constexpr std::string_view kSecret = "media-secret-media-secret-media-secret";
constexpr std::int64_t kNow = 1'800'000'000;

TEST(CallToken, ClaimsNameRoomIdentityAndName) {
  struct Case {
    CallGrant grant;
    std::string key;
    std::int64_t now;
  };
  // The cases cover a plain name, one with quotes and non-ASCII characters that JSON must carry
  // unchanged, an empty name, and issue time zero.
  const std::vector<Case> cases = {
      {{"0b6a4c1e-8f7d-4a51-9c1b-5d8e2f3a4b6c", "6f1c2a54-0000-4000-8000-000000000001",
        "Dana Deckhand"},
       "APIkey1",
       kNow},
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
    auto claims = call_token_claims(c.grant, c.key, c.now);
    EXPECT_EQ(claims["iss"], c.key);
    EXPECT_EQ(claims["sub"], c.grant.identity);
    EXPECT_EQ(claims["jti"], c.grant.identity);
    EXPECT_EQ(claims["name"], c.grant.name);
    EXPECT_EQ(claims["nbf"], c.now);
    EXPECT_EQ(claims["exp"], c.now + 120);
    const auto& video = claims["video"];
    EXPECT_EQ(video["room"], c.grant.room);
    EXPECT_EQ(video["roomJoin"], true);
    EXPECT_EQ(video["canPublish"], true);
    EXPECT_EQ(video["canSubscribe"], true);
    EXPECT_EQ(video["canPublishData"], false);
    EXPECT_EQ(video["canPublishSources"], nlohmann::json::array({"microphone"}));
  }
}

TEST(CallToken, SignedWithTheApiSecretAndValidForTwoMinutes) {
  crypto::init();
  CallGrant grant{"0b6a4c1e-8f7d-4a51-9c1b-5d8e2f3a4b6c", "6f1c2a54-0000-4000-8000-000000000001",
                  "Dana"};
  const auto token = sign_call_token(grant, "APIkey1", kSecret, kNow);
  // With the allowance, +119 lies inside the 120-second life. +125 is the lifetime plus the
  // allowance and must fail as expired. -10 is before nbf by more than the allowance.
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
  for (const auto& c : cases) {
    auto check = auth::verify_jwt(token, c.secret, c.at);
    EXPECT_EQ(check.status, c.want) << c.secret << " at " << c.at - kNow;
    // A token that verifies must decode to exactly the claims built for it, so signing adds and
    // drops nothing.
    if (check.ok()) {
      EXPECT_EQ(check.claims, call_token_claims(grant, "APIkey1", kNow));
    }
  }
}

}  // namespace
}  // namespace tessivo::functions
