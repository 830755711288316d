// The one place that lists the server's modules (see http/router.h).
#pragma once

#include "http/router.h"
#include "server/services.h"

namespace tessivo::server {

void register_modules(http::Router& router, Services& services);

}  // namespace tessivo::server
