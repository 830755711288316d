/*
 * Registers every module's routes on one router, all sharing the same services, by calling each
 * module's registration in a fixed order: health first, then auth, functions, mail, media,
 * realtime, rest and storage.
 */
#include "server/modules.h"

#include "auth/routes.h"
#include "functions/routes.h"
#include "mail/routes.h"
#include "media/routes.h"
#include "realtime/routes.h"
#include "rest/routes.h"
#include "server/health.h"
#include "storage/routes.h"

namespace tessivo::server {

void register_modules(http::Router& router, Services& services) {
  register_health(router, services);
  auth::register_routes(router, services);
  functions::register_routes(router, services);
  mail::register_routes(router, services);
  media::register_routes(router, services);
  realtime::register_routes(router, services);
  rest::register_routes(router, services);
  storage::register_routes(router, services);
}

}  // namespace tessivo::server
