// Small wrappers around libsodium: base64url, HMAC-SHA-256, SHA-256, random bytes and
// constant-time comparison. Call sodium_init() once (main does) before using them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tessivo::crypto {

bool init();

std::string base64url_encode(std::string_view bytes);
// Accepts unpadded base64url only; nullopt for anything else.
std::optional<std::string> base64url_decode(std::string_view text);

// Raw 32-byte digests.
std::string hmac_sha256(std::string_view key, std::string_view message);
std::string sha256(std::string_view message);

std::string random_bytes(std::size_t count);
std::string to_hex(std::string_view bytes);
std::optional<std::string> from_hex(std::string_view hex);
// A uniformly random number in [0, upper).
std::uint32_t random_below(std::uint32_t upper);

// Compares in time that depends only on the lengths.
bool equal_constant_time(std::string_view a, std::string_view b);

}  // namespace tessivo::crypto
