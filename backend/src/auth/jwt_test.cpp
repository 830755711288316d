/*
 * Unit tests of sign_jwt and verify_jwt with a fixed secret and a fixed now, so expiry results
 * never depend on the clock. One test round-trips claims. One runs a table of tokens that must be
 * refused with a given status. One swaps in a differently encoded payload to show that the
 * signature covers the claims.
 */
#include "auth/jwt.h"

#include <gtest/gtest.h>

#include "util/crypto.h"

namespace tessivo::auth {
namespace {

constexpr std::string_view kSecret = "0123456789abcdef0123456789abcdef";
constexpr std::int64_t kNow = 1'800'000'000;

nlohmann::json claims(std::int64_t exp) {
  return {{"sub", "6f1c2a54-0000-4000-8000-000000000001"},
          {"role", "authenticated"},
          {"aud", "authenticated"},
          {"exp", exp},
          {"iat", kNow}};
}

// Re-signs arbitrary header and payload text with the secret.
std::string forge(std::string_view header, std::string_view payload, std::string_view secret) {
  std::string input = crypto::base64url_encode(header) + "." + crypto::base64url_encode(payload);
  return input + "." + crypto::base64url_encode(crypto::hmac_sha256(secret, input));
}

TEST(Jwt, SignedTokenVerifiesWithItsClaims) {
  crypto::init();
  auto token = sign_jwt(claims(kNow + 3600), kSecret);
  auto check = verify_jwt(token, kSecret, kNow);
  ASSERT_EQ(check.status, JwtStatus::ok);
  EXPECT_EQ(check.claims["sub"], "6f1c2a54-0000-4000-8000-000000000001");
  EXPECT_EQ(check.claims["role"], "authenticated");
}

TEST(Jwt, RefusesWhatMustNotPass) {
  crypto::init();
  const auto good = sign_jwt(claims(kNow + 3600), kSecret);
  std::string flipped_payload = good;
  // The table expects this payload, with one character's low bit flipped, to fail as malformed.
  // verify_jwt gives that status only when a part does not split or decode to a JSON object, which
  // happens before any signature check.
  flipped_payload[good.find('.') + 3] ^= 1;
  std::string flipped_signature = good;
  // Swapping the character between A and B keeps the signature valid base64url text of the same
  // length, so it decodes and fails only the MAC comparison.
  flipped_signature[good.size() - 2] = flipped_signature[good.size() - 2] == 'A' ? 'B' : 'A';

  struct Case {
    std::string name;
    std::string token;
    JwtStatus want;
  };
  // Each case names the first status verify_jwt must return. "padding characters" and "empty" show
  // that trailing '=' and a token with no dots are both malformed.
  const std::vector<Case> cases = {
      {"expired an hour ago", sign_jwt(claims(kNow - 3600), kSecret), JwtStatus::expired},
      {"no exp claim", sign_jwt({{"sub", "x"}, {"role", "authenticated"}}, kSecret),
       JwtStatus::expired},
      {"exp as a string", sign_jwt({{"exp", "9999999999"}}, kSecret), JwtStatus::expired},
      {"other secret", sign_jwt(claims(kNow + 3600), "another secret of enough length!!"),
       JwtStatus::bad_signature},
      {"payload tampered", flipped_payload, JwtStatus::malformed},
      {"signature tampered", flipped_signature, JwtStatus::bad_signature},
      {"alg none", forge(R"({"alg":"none"})", claims(kNow + 3600).dump(), kSecret),
       JwtStatus::bad_algorithm},
      {"alg HS512", forge(R"({"alg":"HS512"})", claims(kNow + 3600).dump(), kSecret),
       JwtStatus::bad_algorithm},
      {"two parts", good.substr(0, good.rfind('.')), JwtStatus::malformed},
      {"four parts", good + ".x", JwtStatus::malformed},
      {"payload not an object", forge(R"({"alg":"HS256"})", "[1,2]", kSecret),
       JwtStatus::malformed},
      {"padding characters", good + "==", JwtStatus::malformed},
      {"empty", "", JwtStatus::malformed},
      {"not before in the future", sign_jwt({{"exp", kNow + 7200}, {"nbf", kNow + 3600}}, kSecret),
       JwtStatus::not_yet_valid},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(verify_jwt(c.token, kSecret, kNow).status, c.want) << c.name;
  }
}

TEST(Jwt, TamperedPayloadWithValidEncodingFailsTheSignature) {
  crypto::init();
  auto token = sign_jwt(claims(kNow + 3600), kSecret);
  auto dot1 = token.find('.'), dot2 = token.rfind('.');
  auto other = claims(kNow + 3600);
  other["role"] = "service_role";
  // The new payload is well formed and properly encoded, so it passes decoding and the algorithm
  // check. Only the MAC, computed over the original claims, rejects it.
  std::string swapped =
      token.substr(0, dot1 + 1) + crypto::base64url_encode(other.dump()) + token.substr(dot2);
  EXPECT_EQ(verify_jwt(swapped, kSecret, kNow).status, JwtStatus::bad_signature);
}

}  // namespace
}  // namespace tessivo::auth
