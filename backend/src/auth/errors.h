// Error answers of /auth/v1/ in the form @supabase/auth-js reads: the error code in
// both `code` and `error_code`, the text in `msg` (and `message`), and the response
// header X-Supabase-Api-Version that tells auth-js to trust `code`.
#pragma once

#include <string_view>

#include "http/message.h"

namespace tessivo::auth {

inline constexpr std::string_view kApiVersion = "2024-01-01";

http::Response auth_error(unsigned status, std::string_view code, std::string_view message);
// A success answer of /auth/v1/ (adds the API version header).
http::Response auth_json(unsigned status, const nlohmann::json& body);

}  // namespace tessivo::auth
