/*
 * Registers the two realtime endpoints on the router, which share one Hub built from settings, the
 * database and a Limits whose lonely_timeout comes from settings. The WebSocket route checks the
 * vsn query parameter, starts the hub on the stream's io_context, can turn on permessage-deflate,
 * accepts the upgrade and hands the socket to a Session whose run coroutine lasts as long as the
 * connection. The HTTP broadcast route takes only POST and resolves the caller. It then parses one
 * or many messages with read_broadcasts and checks every message before broadcasting any, so one
 * refusal means nothing is sent.
 */
#include "realtime/routes.h"

#include <boost/asio/execution/context.hpp>
#include <boost/asio/query.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/http/write.hpp>
#include <boost/beast/websocket.hpp>

#include "auth/caller.h"
#include "db/pool.h"
#include "http/query.h"
#include "http/upgrade.h"
#include "realtime/hub.h"
#include "realtime/session.h"
#include "settings/settings.h"
#include "util/json.h"

namespace tessivo::realtime {

namespace asio = boost::asio;
namespace beast = boost::beast;
using nlohmann::json;

namespace {

// Finds the execution context behind any executor and returns that context's own io_context
// executor; the static_cast is correct only when the context really is an asio::io_context.
template <class Executor>
asio::any_io_executor io_executor(const Executor& executor) {
  auto& context = asio::query(executor, asio::execution::context);
  return static_cast<asio::io_context&>(context).get_executor();
}

// One broadcast waiting to be sent. The topic is first as the client gave it and later canonical,
// and the payload is serialized JSON text.
struct Outbound {
  std::string topic, event, payload;
  bool is_private = false;
};

// The broadcasts of one request, or the reason (HTTP 400) they were refused.
std::variant<std::vector<Outbound>, std::string> read_broadcasts(const http::Request& req,
                                                                 std::string_view prefix) {
  std::vector<Outbound> out;
  // The part of the path after the prefix picks the form: empty or "/" is the batch form, anything
  // else is a single message. The path must be at least as long as the prefix, because substr
  // throws when it is shorter.
  std::string_view rest = std::string_view(req.path).substr(prefix.size());
  // An empty body reads as null; anything else must be one JSON value.
  std::optional<json> parsed =
      req.body.empty() ? std::optional<json>(json()) : parse_json(req.body);
  // A body that fails to parse becomes a discarded value. The batch form then fails the is_object
  // check, and the single form is refused by the is_discarded check below.
  json body = parsed.value_or(json::value_t::discarded);
  if (rest.empty() || rest == "/") {
    // {"messages": [{"topic", "event", "payload", "private"}]}
    if (!body.is_object() || !body.contains("messages") || !body["messages"].is_array()) {
      return std::string("expected {\"messages\": [...]}");
    }
    // The batch is capped at 100 messages before any of them is read.
    if (body["messages"].size() > 100) return std::string("at most 100 messages at once");
    for (const auto& m : body["messages"]) {
      if (!m.is_object() || !m.contains("topic") || !m["topic"].is_string() ||
          !m.contains("event") || !m["event"].is_string()) {
        return std::string("every message needs a topic and an event");
      }
      Outbound o;
      o.topic = m["topic"].get<std::string>();
      o.event = m["event"].get<std::string>();
      // The payload is serialized compactly, and invalid UTF-8 is replaced instead of throwing. A
      // message without a payload sends "{}".
      o.payload = m.contains("payload")
                      ? m["payload"].dump(-1, ' ', false, json::error_handler_t::replace)
                      : "{}";
      o.is_private = m.value("private", false);
      out.push_back(std::move(o));
    }
  } else {
    // /<topic>/events/<event>, the body is the payload
    rest.remove_prefix(1);
    auto marker = rest.find("/events/");
    if (marker == std::string_view::npos) return std::string("expected /<topic>/events/<event>");
    auto topic = http::percent_decode(rest.substr(0, marker), false);
    auto event = http::percent_decode(rest.substr(marker + 8), false);
    if (!topic || !event) return std::string("malformed topic or event");
    // An empty body was read as null, so it passes here and is sent as the payload "null".
    if (body.is_discarded()) return std::string("the payload must be JSON");
    Outbound o;
    o.topic = *topic;
    o.event = *event;
    o.payload = body.dump(-1, ' ', false, json::error_handler_t::replace);
    // The message goes to the private topic only when the query has private=true exactly.
    o.is_private = http::query_param(req.query, "private").value_or("") == "true";
    out.push_back(std::move(o));
  }
  // The length limits are checked after parsing for both forms. In the single form they apply to
  // the decoded topic and event.
  for (const auto& o : out) {
    if (o.topic.empty() || o.topic.size() > 255 || o.event.empty() || o.event.size() > 255) {
      return std::string("topic and event must be 1 to 255 bytes");
    }
  }
  return out;
}

// 413 for a payload over the limit, 400 for a bad event name, 403 for what the topic
// does not take from clients.
http::Response broadcast_refusal(const Outbound& m, const std::string& why) {
  // The status is chosen from the message itself, and later checks override earlier ones. An event
  // of bad length gives 400 even when the payload is also too large. Otherwise a payload over
  // kMaxClientBroadcastBytes gives 413, and anything else gives 403.
  unsigned status = 403;
  if (m.payload.size() > kMaxClientBroadcastBytes) status = 413;
  if (m.event.empty() || m.event.size() > 255) status = 400;
  return http::Response::json(status, {{"message", why}});
}

}  // namespace

void register_routes(http::Router& router, server::Services& services) {
  // Every other limit keeps the default value of Limits.
  Limits limits;
  limits.lonely_timeout = services.settings.ws_lonely_timeout;
  auto hub = std::make_shared<Hub>(services.settings, services.db, limits);

  router.add_upgrade("/realtime/v1/websocket",
                     [hub, compress_frames = services.settings.wire_compression](
                         http::WebSocketUpgrade& up) -> asio::awaitable<void> {
                       auto vsn_param = http::query_param(up.view.query, "vsn");
                       // With no vsn parameter the socket speaks v1. A vsn that is present but not
                       // understood gets a plain HTTP 400 (version 11 means HTTP/1.1), and the
                       // upgrade is not accepted.
                       std::optional<Vsn> vsn = vsn_param ? parse_vsn(*vsn_param) : Vsn::v1;
                       if (!vsn) {
                         beast::http::response<beast::http::string_body> refusal{
                             beast::http::status::bad_request, 11};
                         refusal.set(beast::http::field::content_type, "application/json");
                         refusal.body() = R"({"message":"unsupported vsn: use 1.0.0 or 2.0.0"})";
                         refusal.prepare_payload();
                         co_await beast::http::async_write(up.stream, refusal, asio::use_awaitable);
                         co_return;
                       }
                       // Called on every upgrade and on every broadcast request, each time with
                       // the io_context that is serving that connection.
                       hub->start(io_executor(up.stream.get_executor()));
                       // The raw stream is moved into the WebSocket stream, so up.stream must not
                       // be used after this.
                       Session::Stream ws(std::move(up.stream));
                       ws.set_option(beast::websocket::stream_base::decorator(
                           [](beast::websocket::response_type& res) {
                             // Sets the Server header on the handshake response.
                             res.set(beast::http::field::server, "tessivo-backend");
                           }));
                       if (compress_frames) {
                         // Frames are small JSON with the same keys over and over: deflate keeps
                         // its window between messages (context takeover), so a change frame
                         // shrinks to a few dozen bytes. The client's window bits and takeover are
                         // its own choice.
                         beast::websocket::permessage_deflate deflate;
                         deflate.server_enable = true;
                         ws.set_option(deflate);
                       }
                       // Accepts the handshake with the upgrade request that was already read, so
                       // no second request is read from the socket.
                       co_await ws.async_accept(up.request, asio::use_awaitable);
                       // The session shares ownership of the hub, and run returns only after the
                       // socket has been torn down.
                       auto session = std::make_shared<Session>(std::move(ws), *vsn, hub);
                       co_await session->run();
                     });

  constexpr std::string_view broadcast_prefix = "/realtime/v1/api/broadcast";
  router.add(
      std::string(broadcast_prefix),
      [hub, &services](http::Request& req) -> asio::awaitable<http::Response> {
        if (req.method != "POST") {
          auto res = http::Response::json(405, {{"message", "Method not allowed"}});
          res.headers.set("Allow", "POST");
          co_return res;
        }
        hub->start(io_executor(co_await asio::this_coro::executor));
        auto resolved = auth::resolve_caller(req, services.settings);
        // A caller that cannot be resolved gets 401 with the resolver's message.
        if (!resolved.caller) co_return http::Response::json(401, {{"message", resolved.message}});
        Identity who;
        who.role = resolved.caller->role;
        // No expiry is copied, because this identity lives only for the one request.
        who.user_id = resolved.caller->user_id;

        auto parsed = read_broadcasts(req, broadcast_prefix);
        if (auto* problem = std::get_if<std::string>(&parsed)) {
          co_return http::Response::json(400, {{"message", *problem}});
        }
        auto& messages = std::get<std::vector<Outbound>>(parsed);
        for (auto& m : messages) {
          // Each topic is replaced by its canonical form before any check, so the conversation and
          // access checks see the same name that the broadcast will use.
          auto canonical = canonical_topic(m.topic);
          if (!canonical) {
            co_return http::Response::json(
                400, {{"message", "malformed topic: a conversation topic names a UUID"}});
          }
          m.topic = std::move(*canonical);
          // The payload is marked as JSON. On success the helper returns the payload text that is
          // sent in place of the original one.
          auto sent = client_broadcast(m.topic, m.event, m.payload, true, who.user_id);
          if (!sent) co_return broadcast_refusal(m, sent.error().reason);
          m.payload = std::move(*sent);
          // A conversation topic can only take private broadcasts, whoever the caller is.
          if (!m.is_private && is_conversation_topic(m.topic)) {
            co_return http::Response::json(
                403, {{"message", "conversation topics are private channels"}});
          }
          if (!m.is_private) continue;
          // An empty result means access could not be checked, and the request is answered with
          // db_unavailable_response. false means the caller is refused.
          auto allowed = co_await hub->may_join(m.topic, who);
          if (!allowed) co_return http::db_unavailable_response();
          if (!*allowed) {
            co_return http::Response::json(
                403,
                {{"message",
                  "Unauthorized: You do not have permissions to write to this Channel topic: " +
                      m.topic}});
          }
        }
        // Reached only when every message passed, so a batch is sent either in full or not at all.
        // nullptr means the broadcast comes from no joined channel.
        for (const auto& m : messages)
          hub->broadcast(m.is_private, m.topic, m.event, m.payload, true, nullptr);
        // 202 with an empty object means the broadcasts were handed to the hub.
        co_return http::Response::json(202, json::object());
      });
}

}  // namespace tessivo::realtime
