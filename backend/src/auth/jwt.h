// HS256 JSON Web Tokens: the access tokens this backend issues and every module
// verifies. Only HS256 is accepted; "none" and every other algorithm are refused.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace tessivo::auth {

std::string sign_jwt(const nlohmann::json& claims, std::string_view secret);

enum class JwtStatus {
  ok,
  malformed,      // not three base64url parts of JSON objects
  bad_algorithm,  // the header names anything but HS256
  bad_signature,
  expired,        // `exp` is missing, not a number, or in the past
  not_yet_valid,  // `nbf` in the future
};

struct JwtCheck {
  JwtStatus status = JwtStatus::malformed;
  nlohmann::json claims;  // set only when status is ok
  bool ok() const { return status == JwtStatus::ok; }
};

// `now` is seconds since the epoch. A leeway of a few seconds absorbs clock steps.
JwtCheck verify_jwt(std::string_view token, std::string_view secret, std::int64_t now);

std::string_view describe(JwtStatus status);

}  // namespace tessivo::auth
