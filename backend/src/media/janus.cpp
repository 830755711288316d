/*
 * Talks to the Janus admin API over plain HTTP and reads its replies. Each JanusAdmin request
 * builds a JSON message. call stamps it with a random transaction and the admin secret and sends
 * it through post, a single HTTP/1.1 POST on a fresh connection. It then reads the body with
 * read_plugin_reply for message_plugin requests, or read_admin_reply otherwise. Failures come back
 * as a Reply, not an exception: transport errors as kUnreachable with a reason, and Janus or
 * AudioBridge errors with their own codes. The room methods wrap AudioBridge requests and compute
 * the room secret with room_secret on each call.
 */
#include "media/janus.h"

#include <boost/asio/this_coro.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http.hpp>

#include "media/tokens.h"
#include "util/crypto.h"

namespace tessivo::media {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
using nlohmann::json;

// A reply body over 4 MiB makes the read fail, which call reports as unreachable.
constexpr std::size_t kMaxReplyBytes = 4 * 1024 * 1024;

Reply unreachable(std::string reason) {
  return Reply{kUnreachable, std::move(reason), {}};
}

// Only an integer counts; a missing or differently typed field gives the fallback.
int integer_or(const json& value, const char* name, int fallback) {
  auto it = value.find(name);
  return it != value.end() && it->is_number_integer() ? it->get<int>() : fallback;
}

std::string text_or_empty(const json& value, const char* name) {
  auto it = value.find(name);
  return it != value.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace

std::optional<AdminEndpoint> parse_admin_url(std::string_view url) {
  if (url.rfind("http://", 0) != 0) return std::nullopt;
  auto rest = url.substr(7);
  auto slash = rest.find('/');
  auto authority = rest.substr(0, slash);
  AdminEndpoint out;
  out.target = slash == std::string_view::npos ? "/" : std::string(rest.substr(slash));
  auto colon = authority.rfind(':');
  out.host = std::string(authority.substr(0, colon));
  out.port = colon == std::string_view::npos ? "80" : std::string(authority.substr(colon + 1));
  if (out.host.empty() || out.port.empty()) return std::nullopt;
  return out;
}

Reply read_admin_reply(std::string_view body) {
  auto value = json::parse(body, nullptr, false);
  if (!value.is_object()) return unreachable("the admin API answered something that is not JSON");
  auto kind = text_or_empty(value, "janus");
  if (kind == "success") return Reply{0, {}, std::move(value)};
  if (kind == "error") {
    auto error = value.find("error");
    if (error != value.end() && error->is_object()) {
      // An error object without an integer code still reads as kUnreachable, which keeps 0 for
      // success only.
      return Reply{integer_or(*error, "code", kUnreachable), text_or_empty(*error, "reason"), {}};
    }
  }
  return unreachable("the admin API answered neither success nor error");
}

Reply read_plugin_reply(std::string_view body) {
  auto reply = read_admin_reply(body);
  // Janus-level errors, such as a refused secret, pass through before the plugin's answer is
  // looked at.
  if (!reply.ok()) return reply;
  auto response = reply.data.find("response");
  if (response == reply.data.end() || !response->is_object()) {
    return unreachable("AudioBridge gave no response");
  }
  json data = std::move(*response);
  // AudioBridge reports its own failures inside a success reply: error_code 486 in the response
  // gives a Reply with code 486 and the plugin's error text.
  if (int code = integer_or(data, "error_code", 0); code != 0) {
    return Reply{code, text_or_empty(data, "error"), {}};
  }
  return Reply{0, {}, std::move(data)};
}

JanusAdmin::JanusAdmin(AdminEndpoint endpoint, std::string admin_secret,
                       std::chrono::milliseconds timeout)
    : endpoint_(std::move(endpoint)), admin_secret_(std::move(admin_secret)), timeout_(timeout) {}

asio::awaitable<std::string> JanusAdmin::post(std::string body) {
  auto executor = co_await asio::this_coro::executor;
  asio::ip::tcp::resolver resolver(executor);
  beast::tcp_stream stream(executor);
  // This expiry covers the connect, since the resolver is not bound by the stream's timer; the
  // write and the read each restart it below.
  stream.expires_after(timeout_);
  auto addresses =
      co_await resolver.async_resolve(endpoint_.host, endpoint_.port, asio::use_awaitable);
  co_await stream.async_connect(addresses, asio::use_awaitable);

  beast::http::request<beast::http::string_body> request{beast::http::verb::post, endpoint_.target,
                                                         11};
  request.set(beast::http::field::host, endpoint_.host);
  request.set(beast::http::field::content_type, "application/json");
  request.body() = std::move(body);
  request.prepare_payload();
  stream.expires_after(timeout_);
  co_await beast::http::async_write(stream, request, asio::use_awaitable);

  beast::flat_buffer buffer;
  beast::http::response_parser<beast::http::string_body> parser;
  parser.body_limit(kMaxReplyBytes);
  stream.expires_after(timeout_);
  co_await beast::http::async_read(stream, buffer, parser, asio::use_awaitable);
  beast::error_code ignored;
  // The connection serves one request; shutdown errors are ignored because the body has already
  // been read.
  stream.socket().shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
  co_return std::move(parser.get().body());
}

asio::awaitable<Reply> JanusAdmin::call(json request) {
  // Every call sets a fresh 16-hex-digit transaction from 8 random bytes, replacing any the caller
  // gave, and adds the admin secret, so callers never pass it.
  request["transaction"] = crypto::to_hex(crypto::random_bytes(8));
  request["admin_secret"] = admin_secret_;
  std::string body;
  try {
    body = co_await post(request.dump());
  } catch (const std::exception& e) {
    co_return unreachable(std::string("the admin API is not reachable: ") + e.what());
  }
  // The reader follows the request's janus field, not the reply's, and the body is read whatever
  // HTTP status came with it.
  co_return request.value("janus", "") == "message_plugin" ? read_plugin_reply(body)
                                                           : read_admin_reply(body);
}

asio::awaitable<Reply> JanusAdmin::audiobridge(json request) {
  json message = {{"janus", "message_plugin"},
                  {"plugin", "janus.plugin.audiobridge"},
                  {"request", std::move(request)}};
  co_return co_await call(std::move(message));
}

asio::awaitable<Reply> JanusAdmin::add_token(const std::string& token) {
  json add = {{"janus", "add_token"},
              {"token", token},
              {"plugins", json::array({"janus.plugin.audiobridge"})}};
  co_return co_await call(std::move(add));
}

asio::awaitable<Reply> JanusAdmin::remove_token(const std::string& token) {
  json remove = {{"janus", "remove_token"}, {"token", token}};
  co_return co_await call(std::move(remove));
}

// Builds a private, non-permanent room whose only allowed token is first_token, and uses the admin
// secret as the AudioBridge admin_key.
json room_settings(const std::string& room, const std::string& secret, const std::string& admin_key,
                   const std::string& first_token) {
  return {
      {"request", "create"},
      {"room", room},
      {"admin_key", admin_key},
      {"secret", secret},
      {"description", "call"},
      {"is_private", true},
      {"permanent", false},
      {"allowed", json::array({first_token})},
      // Wideband is what speech needs; a 16 kHz mix costs the downlink a fraction of a
      // 48 kHz one, and the mix goes to every participant all the time.
      {"sampling_rate", 16000},
      {"audiolevel_ext", true},
      {"audiolevel_event", true},
      // Half a second of packets, and a level that speech crosses and room noise does not:
      // "talking" follows a speaker within about a second and lets go when they stop.
      {"audio_active_packets", 25},
      {"audio_level_average", 60},
      // The mix each participant receives is encoded with in-band FEC for this much loss,
      // and capped like the uplink.
      {"default_expectedloss", 10},
      {"default_bitrate", 24000},
      {"record", false},
  };
}

asio::awaitable<Reply> JanusAdmin::open_room(const std::string& room, const std::string& token) {
  const std::string secret = room_secret(admin_secret_, room);
  json create = room_settings(room, secret, admin_secret_, token);
  auto created = co_await audiobridge(std::move(create));
  // Any result other than room-exists, success included, is final; an existing room instead gets
  // this token added to its allowed list, so opening a room a second time still grants access.
  if (created.code != kRoomExists) co_return created;
  json allow = {{"request", "allowed"},
                {"room", room},
                {"secret", secret},
                {"action", "add"},
                {"allowed", json::array({token})}};
  co_return co_await audiobridge(std::move(allow));
}

// Undoes open_room's grant by removing the token from the room's allowed list.
asio::awaitable<Reply> JanusAdmin::disallow(const std::string& room, const std::string& token) {
  json disallow = {{"request", "allowed"},
                   {"room", room},
                   {"secret", room_secret(admin_secret_, room)},
                   {"action", "remove"},
                   {"allowed", json::array({token})}};
  co_return co_await audiobridge(std::move(disallow));
}

asio::awaitable<Reply> JanusAdmin::kick(const std::string& room, const std::string& participant) {
  json kick = {{"request", "kick"},
               {"room", room},
               {"secret", room_secret(admin_secret_, room)},
               {"id", participant}};
  co_return co_await audiobridge(std::move(kick));
}

asio::awaitable<Reply> JanusAdmin::destroy(const std::string& room) {
  json destroy = {
      {"request", "destroy"}, {"room", room}, {"secret", room_secret(admin_secret_, room)}};
  co_return co_await audiobridge(std::move(destroy));
}

asio::awaitable<Reply> JanusAdmin::participants(const std::string& room,
                                                std::vector<RoomParticipant>& out) {
  // out is cleared first, so on any failure the caller sees an empty list alongside the error.
  out.clear();
  json request = {{"request", "listparticipants"}, {"room", room}};
  auto reply = co_await audiobridge(std::move(request));
  if (!reply.ok()) co_return reply;
  auto list = reply.data.find("participants");
  if (list == reply.data.end() || !list->is_array())
    co_return unreachable("AudioBridge listed no participants");
  for (const auto& p : *list) {
    if (!p.is_object()) continue;
    auto id = text_or_empty(p, "id");
    // Entries that are not objects, or that lack a string id, are skipped; a missing display
    // becomes empty.
    if (!id.empty()) out.push_back({std::move(id), text_or_empty(p, "display")});
  }
  co_return reply;
}

}  // namespace tessivo::media
