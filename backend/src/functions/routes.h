// POST /functions/v1/<name>: the server functions, as @supabase/functions-js invokes them
// (a JSON body; the caller's access token in Authorization, the publishable key in apikey).
// Each needs a signed-in user; without one the answer is 401.
//
//   call-token      {conversationId}  → {url, token}: served by the media module
//                   (media/routes.h), which owns the call rooms
//   delete-channel  {conversationId}  → {deleted: true}: the channel with its messages and
//                   stored files, for its owner only; its members' sockets are told with the
//                   broadcast channel-deleted on "conversation:<id>"
//   delete-file     {attachmentId}    → {messageDeleted}: one file and its preview, for its
//                   sender only; when that leaves the message with no text and no files the
//                   message is marked deleted; then file-deleted on "conversation:<id>" with
//                   conversationId, messageId, path and previewPath
//
// Failures answer JSON {error, message}; the client tells them apart by status:
//   400 invalid_request       the body is not a JSON object with the named UUID
//   401 unauthorized          no valid access token of a user
//   403 forbidden             the user may not do this
//   404 not_found             no such function, or nothing left to delete
//   405                       any method but POST
//   503 service_unavailable   the database is out of reach
#pragma once

#include "http/router.h"
#include "server/services.h"

namespace tessivo::functions {

void register_routes(http::Router& router, server::Services& services);

}  // namespace tessivo::functions
