/*
 * Table-driven GoogleTest cases for the password, e-mail and code rules, plus password hashing
 * from accounts.h. Each test that draws random values or hashes calls crypto::init first.
 */
#include "auth/rules.h"

#include <gtest/gtest.h>

#include <set>

#include "auth/accounts.h"
#include "util/crypto.h"

namespace tessivo::auth {
namespace {

TEST(PasswordRules, LengthInCodePointsAndBytes) {
  struct Case {
    std::string password;
    PasswordProblem want;
  };
  std::string ten_emoji;
  for (int i = 0; i < 10; ++i) ten_emoji += "\xF0\x9F\x8C\x8A";  // 🌊, 4 bytes each
  std::string seventy_two(72, 'a'), seventy_three(73, 'a');
  // substr(0, 36) keeps nine whole four-byte characters, one short of ten. The 75-byte case has 19
  // + 10 + 4 = 33 code points, so only the byte limit fails. A lone trailing lead byte fails
  // through the truncation check in utf8_length.
  const std::vector<Case> cases = {
      {"123456789", PasswordProblem::too_short},
      {"1234567890", PasswordProblem::none},
      {"          ", PasswordProblem::none},  // not trimmed
      {ten_emoji, PasswordProblem::none},     // 10 code points, 40 bytes
      {ten_emoji.substr(0, 36), PasswordProblem::too_short},
      {seventy_two, PasswordProblem::none},
      {seventy_three, PasswordProblem::too_long},
      {std::string(19, 'x') + ten_emoji + ten_emoji.substr(0, 16),
       PasswordProblem::too_long},  // 75 bytes
      {"abcdefghij\xC3", PasswordProblem::not_utf8},
      {"abcdefghij\xC0\xAF", PasswordProblem::not_utf8},      // overlong '/'
      {"abcdefghij\xED\xA0\x80", PasswordProblem::not_utf8},  // surrogate
  };
  for (const auto& c : cases) EXPECT_EQ(check_password(c.password), c.want) << c.password;
}

TEST(EmailRules, NormalizesAndRefuses) {
  EXPECT_EQ(normalize_email("Marta.Lindqvist@Example.TEST"), "marta.lindqvist@example.test");
  // "x@localhost" has no dot, "x@.test" starts its domain with one and "x@example." ends with one.
  // The tab, CR and LF cases are caught by the control-character scan.
  std::vector<std::string> refused = {"",
                                      "no-at-sign",
                                      "@example.test",
                                      "two@@example.test",
                                      "a@b@c.test",
                                      "x@localhost",
                                      "x@.test",
                                      "x@example.",
                                      "sp ace@example.test",
                                      "tab\t@example.test",
                                      "cr\r\n@example.test"};
  // 250 + 5 = 255 bytes, one past the 254 limit.
  std::string too_long(250, 'a');
  too_long.append("@b.cd");
  refused.push_back(too_long);
  for (const auto& bad : refused) {
    EXPECT_EQ(normalize_email(bad), std::nullopt) << bad;
  }
}

TEST(Codes, SixDigitsUniformEnough) {
  crypto::init();
  std::set<std::string> seen;
  for (int i = 0; i < 200; ++i) {
    auto code = generate_code();
    ASSERT_TRUE(is_code_shape(code)) << code;
    seen.insert(code);
  }
  // About 200 × 199 / 2 / 1,000,000 ≈ 0.02 colliding pairs are expected, so more than 190 distinct
  // codes is near certain.
  EXPECT_GT(seen.size(), 190u);  // a million values: repeats among 200 are rare
  // The full-width digits are multi-byte, so the size check alone refuses them.
  for (auto bad : {"12345", "1234567", "12a456", "123 456", "１２３４５６"})
    EXPECT_FALSE(is_code_shape(bad)) << bad;
}

TEST(Codes, VerdictsForTheStoredCode) {
  crypto::init();
  const std::string key = "server key", user = "u-1";
  const auto now = std::chrono::system_clock::now();
  // The stored digest comes from the real code_digest, so every case runs through the same HMAC
  // that judge_code computes.
  StoredCode stored{code_digest(key, user, "signup", "123456"), now + kCodeValidity, 0};

  struct Case {
    std::string name;
    StoredCode stored;
    std::string given;
    std::string purpose;
    CodeVerdict want;
  };
  // with keeps the correct digest and varies only the attempt count and the expiry.
  auto with = [&](int attempts, std::chrono::system_clock::time_point expires) {
    return StoredCode{stored.digest, expires, attempts};
  };
  // "an hour old" sets expires_at equal to now, and judge_code treats now >= expires_at as
  // expired, so the boundary instant already counts as expired. "other purpose" fails because the
  // purpose is part of the digest. A five-digit code is counted as a wrong try, not treated as an
  // error.
  const std::vector<Case> cases = {
      {"right code", stored, "123456", "signup", CodeVerdict::accepted},
      {"wrong code", stored, "123457", "signup", CodeVerdict::wrong},
      {"fifth wrong try", with(4, stored.expires_at), "000000", "signup", CodeVerdict::wrong_last},
      {"right code after four wrong", with(4, stored.expires_at), "123456", "signup",
       CodeVerdict::accepted},
      {"voided by five wrong", with(5, stored.expires_at), "123456", "signup",
       CodeVerdict::expired},
      {"an hour old", with(0, now), "123456", "signup", CodeVerdict::expired},
      {"other purpose", stored, "123456", "recovery", CodeVerdict::wrong},
      {"not six digits", stored, "12345", "signup", CodeVerdict::wrong},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(judge_code(c.stored, key, user, c.purpose, c.given, now), c.want) << c.name;
  }
  // The digest binds the user: the same code of another user never matches.
  EXPECT_EQ(judge_code(stored, key, "u-2", "signup", "123456", now), CodeVerdict::wrong);
}

// The test checks the argon2id prefix, accepts the exact password and rejects it one character
// short. It also requires two hashes of the same input to differ.
TEST(Passwords, Argon2idHashesVerify) {
  crypto::init();
  auto hash = hash_password("correct horse battery staple");
  EXPECT_TRUE(hash.starts_with("$argon2id$")) << hash;
  EXPECT_TRUE(verify_password(hash, "correct horse battery staple"));
  EXPECT_FALSE(verify_password(hash, "correct horse battery stapl"));
  EXPECT_NE(hash, hash_password("correct horse battery staple"));  // salted
}

}  // namespace
}  // namespace tessivo::auth
