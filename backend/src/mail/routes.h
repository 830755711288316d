// GET /mailbox/v1/messages?to=<address>: the dev mailbox, a JSON array of the mails
// "sent" to that address, newest first: {to, subject, text, code, sentAt}. Only for
// callers on this machine, and only while no SMTP server is configured.
#pragma once

#include "http/router.h"
#include "server/services.h"

namespace tessivo::mail {

void register_routes(http::Router& router, server::Services& services);

}  // namespace tessivo::mail
