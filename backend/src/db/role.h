// The database roles a request's statements may run as. The names are fixed here,
// never taken from input, because SET ROLE cannot take a bound parameter.
#pragma once

#include <string_view>

namespace tessivo::db {

enum class Role {
  anon,           // signed-out callers
  authenticated,  // signed-in callers; row-level policies decide what they see
  service_role,   // the server's own trusted work (bypasses row-level security)
  auth_admin,     // the authentication service's work on the auth schema
};

constexpr std::string_view role_name(Role role) {
  switch (role) {
    case Role::anon:
      return "anon";
    case Role::authenticated:
      return "authenticated";
    case Role::service_role:
      return "service_role";
    case Role::auth_admin:
      return "tessivo_auth_admin";
  }
  return "anon";
}

}  // namespace tessivo::db
