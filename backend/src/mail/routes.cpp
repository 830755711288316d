/*
 * Adds the dev mailbox's read route, and only when the mailer reports that it uses the dev
 * mailbox. The handler is registered under a prefix, so it rejects any other path itself. It then
 * reads an optional to filter and returns the stored mails as a JSON array.
 */
#include "mail/routes.h"

#include <nlohmann/json.hpp>

#include "http/query.h"
#include "mail/mailer.h"
#include "util/time.h"

namespace tessivo::mail {

void register_routes(http::Router& router, server::Services& services) {
  if (!services.mail.uses_dev_mailbox()) return;
  http::RouteOptions options;
  options.require_apikey = false;  // a person reads it in a browser
  options.loopback_only = true;
  router.add(
      "/mailbox/v1/",
      [&services](http::Request& req) -> boost::asio::awaitable<http::Response> {
        if (req.path != "/mailbox/v1/messages")
          co_return http::Response::json(404, {{"message", "Not found"}});
        if (req.method != "GET")
          co_return http::Response::json(405, {{"message", "Method not allowed"}});
        auto params = http::parse_query(req.query);
        if (!params) co_return http::Response::json(400, {{"message", "Malformed query"}});
        std::optional<std::string> to;
        for (auto& [name, value] : *params) {
          // If to is repeated, the last value wins; with no to parameter, list is called with an
          // empty optional.
          if (name == "to") to = value;
        }
        auto list = nlohmann::json::array();
        for (const auto& entry : services.mailbox.list(to)) {
          list.push_back({{"to", entry.mail.to},
                          {"subject", entry.mail.subject},
                          {"text", entry.mail.text},
                          {"code", entry.mail.code},
                          {"sentAt", iso8601(entry.sent_at)}});
        }
        auto r = http::Response::json(200, list);
        // The list changes as each mail arrives, so no cache may serve an old copy.
        r.headers.set("Cache-Control", "no-store");
        co_return r;
      },
      options);
}

}  // namespace tessivo::mail
