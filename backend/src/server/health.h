// GET /health: 200 {"status":"ok","database":"up"} when the server and its database
// answer, 503 with "database":"down" otherwise. Needs no apikey (start scripts and
// monitors call it) and tells nothing about accounts or data. The database is asked at
// most once a second, however often /health is called.
#pragma once

#include "http/router.h"
#include "server/services.h"

namespace tessivo::server {

void register_health(http::Router& router, Services& services);

}  // namespace tessivo::server
