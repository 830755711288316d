// /auth/v1/: accounts, sessions and e-mail codes, compatible with @supabase/auth-js.
#pragma once

#include "http/router.h"
#include "server/services.h"

namespace tessivo::auth {

void register_routes(http::Router& router, server::Services& services);

}  // namespace tessivo::auth
