/*
 * Validates passwords and e-mail addresses as UTF-8, and makes and checks six-digit one-time
 * codes. utf8_length is the shared decoder: check_password counts code points with it, and
 * normalize_email uses it only to refuse invalid bytes. A code goes from generate_code into
 * storage as a code_digest HMAC. judge_code later compares a submitted code against that
 * StoredCode and returns a verdict for the caller to act on.
 */
#include "auth/rules.h"

#include <cstdio>

#include "util/crypto.h"

namespace tessivo::auth {

// Decodes one sequence per step: the lead byte gives the length and its payload bits, and each
// continuation byte adds six bits. For example, C3 A9 gives len 2 and cp 0x03, then (0x03 << 6) |
// 0x29 = 0xE9.
std::optional<std::size_t> utf8_length(std::string_view text) {
  std::size_t count = 0;
  for (std::size_t i = 0; i < text.size();) {
    auto c = static_cast<unsigned char>(text[i]);
    std::size_t len;
    std::uint32_t cp;
    if (c < 0x80) {
      len = 1;
      cp = c;
    } else if ((c & 0xE0) == 0xC0) {
      len = 2;
      cp = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
      len = 3;
      cp = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
      len = 4;
      cp = c & 0x07;
    } else {
      return std::nullopt;
    }
    // A sequence cut off at the end of the text is refused rather than read past the end.
    if (i + len > text.size()) return std::nullopt;
    for (std::size_t k = 1; k < len; ++k) {
      auto cc = static_cast<unsigned char>(text[i + k]);
      if ((cc & 0xC0) != 0x80) return std::nullopt;
      cp = (cp << 6) | (cc & 0x3F);
    }
    // Overlong forms, surrogates and values past U+10FFFF are not UTF-8.
    static constexpr std::uint32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
    // kMin is indexed by len, so a two-byte form that decodes below 0x80 is refused even though
    // its bit pattern is well formed.
    if (cp < kMin[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return std::nullopt;
    i += len;
    ++count;
  }
  return count;
}

PasswordProblem check_password(std::string_view password) {
  auto chars = utf8_length(password);
  if (!chars) return PasswordProblem::not_utf8;
  // The minimum is counted in code points and the maximum in bytes, so ten four-byte characters
  // (40 bytes) pass both limits.
  if (*chars < kMinPasswordChars) return PasswordProblem::too_short;
  if (password.size() > kMaxPasswordBytes) return PasswordProblem::too_long;
  return PasswordProblem::none;
}

std::optional<std::string> normalize_email(std::string_view email) {
  // 254 is a byte count, checked before any decoding.
  if (email.empty() || email.size() > 254) return std::nullopt;
  if (!utf8_length(email)) return std::nullopt;
  auto at = email.find('@');
  // at == 0 refuses an empty local part, and the second find refuses any further '@'.
  if (at == 0 || at == std::string_view::npos ||
      email.find('@', at + 1) != std::string_view::npos) {
    return std::nullopt;
  }
  for (unsigned char c : email) {
    if (c <= 0x20 || c == 0x7F) return std::nullopt;  // white space and control characters
  }
  auto domain = email.substr(at + 1);
  auto dot = domain.find('.');
  // The domain needs a dot that is not its first character and does not end in a dot, so
  // "x@localhost" is refused.
  if (dot == std::string_view::npos || dot == 0 || domain.back() == '.') return std::nullopt;
  std::string out(email);
  // Only ASCII A-Z is folded, and bytes of non-ASCII characters are kept as given.
  for (auto& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::string generate_code() {
  char text[8];
  // "%06u" pads with zeros, so 42 becomes "000042". The buffer holds six digits plus the
  // terminator.
  std::snprintf(text, sizeof text, "%06u", static_cast<unsigned>(crypto::random_below(1000000)));
  return text;
}

bool is_code_shape(std::string_view code) {
  if (code.size() != 6) return false;
  for (char c : code) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

std::string code_digest(std::string_view key, std::string_view user_id, std::string_view purpose,
                        std::string_view code) {
  std::string message;
  // Fields are joined with colons, for example "u-1:signup:123456".
  message.append(user_id).append(":").append(purpose).append(":").append(code);
  return crypto::hmac_sha256(key, message);
}

CodeVerdict judge_code(const StoredCode& stored, std::string_view key, std::string_view user_id,
                       std::string_view purpose, std::string_view given,
                       std::chrono::system_clock::time_point now) {
  // Reaching the attempt limit is reported like an expiry, so the caller records nothing further.
  if (now >= stored.expires_at || stored.failed_attempts >= kMaxCodeAttempts) {
    return CodeVerdict::expired;
  }
  // The digest is computed for any input so a malformed code costs the same time
  // as a wrong one.
  auto digest = code_digest(key, user_id, purpose, given);
  // The shape check keeps a malformed input from ever being accepted.
  if (is_code_shape(given) && crypto::equal_constant_time(digest, stored.digest)) {
    return CodeVerdict::accepted;
  }
  // failed_attempts counts earlier tries, so with 4 stored and a limit of 5, 4 + 1 >= 5 gives
  // wrong_last.
  return stored.failed_attempts + 1 >= kMaxCodeAttempts ? CodeVerdict::wrong_last
                                                        : CodeVerdict::wrong;
}

}  // namespace tessivo::auth
