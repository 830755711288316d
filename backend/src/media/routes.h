// Voice calls on the media server (Janus with AudioBridge), see media/service.h:
//   POST /functions/v1/call-token   {conversationId} → {url, token} for members (the server
//                                   function the interface invokes); 403 for others, 503
//                                   calls_not_configured without a media server, 502/503
//                                   when the media server cannot open the room
//   POST /media/v1/events           Janus's event handler, from this machine only, with the
//                                   events secret as its basic-authentication password
#pragma once

#include "http/router.h"
#include "server/services.h"

namespace tessivo::media {

void register_routes(http::Router& router, server::Services& services);

// Whether an Authorization header carries basic credentials "janus:<secret>".
bool events_caller_allowed(std::string_view authorization, std::string_view secret);

}  // namespace tessivo::media
