// Realtime: /realtime/v1/websocket (Phoenix channels as @supabase/realtime-js speaks them:
// heartbeats, join/leave, access tokens, broadcast, presence, postgres_changes) and
// /realtime/v1/api/broadcast, the HTTP way to broadcast that realtime-js falls back to
// when a channel is not joined.
//
// Server-side broadcasts for the other modules go through the database:
//   select realtime.send(payload jsonb, event text, topic text, private boolean default true)
// (topic without the "realtime:" prefix, e.g. 'conversation:<id>'), delivered to every
// socket joined to that topic on any backend process once the transaction commits.
#pragma once

#include "http/router.h"
#include "server/services.h"

namespace tessivo::realtime {

void register_routes(http::Router& router, server::Services& services);

}  // namespace tessivo::realtime
