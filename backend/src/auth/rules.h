// Pure rules of the authentication service: what a password, an e-mail address and
// a one-time code must look like, and how codes are made and checked.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tessivo::auth {

// Passwords: at least 10 characters (Unicode code points) and at most 72 bytes of
// UTF-8, the same rule the client applies before it sends anything.
inline constexpr std::size_t kMinPasswordChars = 10;
inline constexpr std::size_t kMaxPasswordBytes = 72;

enum class PasswordProblem { none, too_short, too_long, not_utf8 };
PasswordProblem check_password(std::string_view password);

// Counts code points; nullopt for invalid UTF-8.
std::optional<std::size_t> utf8_length(std::string_view text);

// Addresses: at most 254 characters, something@something.something with no white
// space, control characters or second "@". Gives the address in lower case (the
// form stored and compared), or nullopt.
std::optional<std::string> normalize_email(std::string_view email);

// Six-digit codes: valid one hour, single use, five wrong tries void them.
inline constexpr auto kCodeValidity = std::chrono::hours(1);
inline constexpr int kMaxCodeAttempts = 5;

std::string generate_code();           // "000000" … "999999", uniformly random
bool is_code_shape(std::string_view);  // exactly six ASCII digits

// The stored digest of a code. The key comes from the server's secret, and user and
// purpose are bound in, so a copied table reveals no codes and a code of one purpose
// never passes for another.
std::string code_digest(std::string_view key, std::string_view user_id, std::string_view purpose,
                        std::string_view code);

struct StoredCode {
  std::string digest;
  std::chrono::system_clock::time_point expires_at;
  int failed_attempts = 0;
};

enum class CodeVerdict {
  accepted,    // use it: delete the stored code
  wrong,       // count one failed try
  wrong_last,  // this wrong try used up the attempts: delete the stored code
  expired,     // past its hour or already voided: nothing to count
};

CodeVerdict judge_code(const StoredCode& stored, std::string_view key, std::string_view user_id,
                       std::string_view purpose, std::string_view given,
                       std::chrono::system_clock::time_point now);

}  // namespace tessivo::auth
