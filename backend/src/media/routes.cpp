/*
 * Serves the two call endpoints and wires them to one CallService. The call-token handler checks
 * that the caller is signed in and a member of the conversation, then runs CallService::issue on
 * the service's executor and answers with the media URL and the issued token. The events handler
 * checks Janus's basic credentials, parses the batch and runs CallService::apply on the same
 * executor, turning its result into 204 or 503. register_routes creates and starts the service
 * only when media is configured; call-token is always routed and answers 503 without it, while the
 * events route exists only with a service.
 */
#include "media/routes.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <chrono>
#include <memory>
#include <nlohmann/json.hpp>

#include "auth/caller.h"
#include "db/pool.h"
#include "functions/request.h"
#include "media/events.h"
#include "media/service.h"
#include "settings/settings.h"
#include "util/crypto.h"
#include "util/log.h"

namespace tessivo::media {
namespace {

namespace asio = boost::asio;
using asio::awaitable;

http::Response failure(unsigned status, std::string_view error, std::string_view message) {
  return http::Response::json(status, {{"error", error}, {"message", message}});
}

// The token in a call-token answer opens a room, so no cache may keep the response.
http::Response no_store(http::Response r) {
  r.headers.set("Cache-Control", "no-store");
  return r;
}

awaitable<http::Response> call_token(server::Services& services,
                                     const std::shared_ptr<CallService>& calls,
                                     const http::Request& req) {
  if (req.method != "POST") {
    auto r = failure(405, "method_not_allowed", "Functions are called with POST.");
    r.headers.set("Allow", "POST");
    co_return r;
  }
  auto who = auth::resolve_caller(req, services.settings);
  if (!who.caller) co_return failure(401, "unauthorized", who.message);
  if (!who.caller->signed_in()) co_return failure(401, "unauthorized", "Sign in first.");
  const auth::Caller& caller = *who.caller;

  auto body = functions::read_id_field(req.body, "conversationId");
  if (!body.id) co_return failure(400, "invalid_request", body.error);
  // Checked after the body, so a malformed request still gets 400 on a server without media.
  if (!calls) co_return failure(503, "calls_not_configured", "Calls aren't set up on this server.");

  struct Member {
    bool ok = false;
    std::string name;
  };
  // Every member may write in a conversation (send_message asks for nothing more), so
  // every member may speak in its call.
  auto member = co_await services.db.as_role(db::Role::service_role, "{}", [&](db::Connection& c) {
    auto r = c.exec(
        "select private.is_member($1::uuid, $2::uuid) as ok,"
        " (select p.display_name from public.profiles p where p.id = $2::uuid) as name",
        {*body.id, caller.user_id});
    // PostgreSQL renders a boolean as "t" or "f" in text form, so only "t" counts as a member.
    return Member{r.text(0, "ok") == "t", r.text(0, "name")};
  });
  if (!member) {
    // Errors other than a failed query, such as no connection, get the shared database-unavailable
    // answer; a failed query is logged with its SQLSTATE and answered 500.
    if (member.error().kind != db::Error::Kind::query) co_return http::db_unavailable_response();
    log::error("media", "call-token: " + member.error().sqlstate + " " + member.error().message);
    co_return failure(500, "internal_error", "The function failed. Try again.");
  }
  if (!member->ok)
    co_return failure(403, "forbidden", "Only members of this conversation can join its call.");

  // Named first: GCC 12 destroys a braced temporary passed by value to a coroutine twice.
  CallGrant grant{*body.id, caller.user_id, member->name};
  // co_spawn moves issue onto the service's executor and use_awaitable suspends this handler until
  // issue, which waits for the service lock, returns.
  auto issued = co_await asio::co_spawn(calls->executor(), calls->issue(std::move(grant)),
                                        asio::use_awaitable);
  // issue reports 503 when Janus did not answer, 502 when it refused and 500 when its own token
  // could not be read back; the status is passed on as it is.
  if (issued.status != 200) {
    log::warn("media", "call-token: the media server cannot open the room: " + issued.reason);
    co_return failure(issued.status, "media_unavailable",
                      "The media server can't open the call right now.");
  }
  co_return no_store(
      http::Response::json(200, {{"url", services.settings.media.url}, {"token", issued.token}}));
}

awaitable<http::Response> events(const std::shared_ptr<CallService>& calls,
                                 const std::string& secret, const http::Request& req) {
  if (req.method != "POST") {
    auto r = http::Response::empty(405);
    r.headers.set("Allow", "POST");
    co_return r;
  }
  if (!events_caller_allowed(req.headers.get("Authorization").value_or(""), secret)) {
    auto r = http::Response::empty(401);
    r.headers.set("WWW-Authenticate", "Basic realm=\"media events\"");
    co_return r;
  }
  auto batch = read_events(req.body);
  if (!batch.valid) co_return http::Response::empty(400);
  // An empty batch is acknowledged without waking the service.
  if (batch.events.empty()) co_return http::Response::empty(204);
  // apply stops at the first event it cannot finish and returns false, so the 503 makes Janus
  // resend the whole batch.
  bool done = co_await asio::co_spawn(calls->executor(), calls->apply(std::move(batch.events)),
                                      asio::use_awaitable);
  // Janus sends a batch again after a failure; every step is safe to repeat.
  co_return http::Response::empty(done ? 204 : 503);
}

}  // namespace

// Accepts the scheme in any letter case, as "basic" or "BASIC", but needs exactly one space after
// it and at least one character of credentials. With an empty secret nothing is accepted.
bool events_caller_allowed(std::string_view authorization, std::string_view secret) {
  constexpr std::string_view kScheme = "Basic ";
  if (secret.empty() || authorization.size() <= kScheme.size()) return false;
  // Compares only the five letters of "Basic"; the space is checked exactly on the next line.
  for (std::size_t i = 0; i < kScheme.size() - 1; ++i) {
    if (std::tolower(static_cast<unsigned char>(authorization[i])) !=
        std::tolower(static_cast<unsigned char>(kScheme[i]))) {
      return false;
    }
  }
  if (authorization[kScheme.size() - 1] != ' ') return false;
  // Standard base64 with padding; turned into base64url without it for the decoder.
  std::string text(authorization.substr(kScheme.size()));
  while (!text.empty() && text.back() == '=') text.pop_back();
  for (char& c : text) {
    if (c == '+')
      c = '-';
    else if (c == '/')
      c = '_';
  }
  // Example: "ab+/==" loses its padding and becomes "ab-_" before decoding.
  auto decoded = crypto::base64url_decode(text);
  if (!decoded) return false;
  // The whole decoded "user:password" must equal "janus:" followed by the secret, compared in
  // constant time.
  return crypto::equal_constant_time(*decoded, "janus:" + std::string(secret));
}

void register_routes(http::Router& router, server::Services& services) {
  std::shared_ptr<CallService> calls;
  // Without media settings calls stays null and no service thread is started.
  if (services.settings.media.configured()) {
    calls = std::make_shared<CallService>(services.settings, services.db);
    calls->start();
  }
  router.add("/functions/v1/call-token",
             [&services, calls](http::Request& req) -> awaitable<http::Response> {
               co_return co_await call_token(services, calls, req);
             });
  if (!calls) return;
  http::RouteOptions options;
  options.require_apikey = false;
  options.loopback_only = true;
  // 4 × 1024 × 1024 = 4,194,304 bytes for one event batch.
  options.max_body_bytes = 4 * 1024 * 1024;
  router.add(
      "/media/v1/events",
      [calls, secret = services.settings.media.events_secret](http::Request& req)
          -> awaitable<http::Response> { co_return co_await events(calls, secret, req); },
      options);
}

}  // namespace tessivo::media
