/*
 * Builds /auth/v1/ answers: every answer carries the API version header and Cache-Control:
 * no-store, and errors repeat one code and one message under both key pairs.
 */
#include "auth/errors.h"

#include <nlohmann/json.hpp>

namespace tessivo::auth {

http::Response auth_json(unsigned status, const nlohmann::json& body) {
  auto r = http::Response::json(status, body);
  r.headers.set("X-Supabase-Api-Version", kApiVersion);
  r.headers.set("Cache-Control", "no-store");
  return r;
}

http::Response auth_error(unsigned status, std::string_view code, std::string_view message) {
  return auth_json(status,
                   {{"code", code}, {"error_code", code}, {"msg", message}, {"message", message}});
}

}  // namespace tessivo::auth
