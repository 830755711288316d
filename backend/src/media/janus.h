// A client of Janus's admin API (HTTP, on this machine): the requests the backend makes to
// the media server, each answered with Janus's reply or a failure. AudioBridge requests go
// through the admin API's message_plugin, so the admin secret, never a client session,
// authorises them.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tessivo::media {

// Janus's and AudioBridge's error codes that this backend tells apart.
inline constexpr int kUnreachable = -1;     // no answer (transport, time-out, garbage)
inline constexpr int kNoSuchRoom = 485;     // JANUS_AUDIOBRIDGE_ERROR_NO_SUCH_ROOM
inline constexpr int kRoomExists = 486;     // JANUS_AUDIOBRIDGE_ERROR_ROOM_EXISTS
inline constexpr int kNoSuchUser = 492;     // JANUS_AUDIOBRIDGE_ERROR_NO_SUCH_USER
inline constexpr int kUnknownToken = 470;   // JANUS_ERROR_TOKEN_NOT_FOUND (remove_token)
inline constexpr int kNoSuchSession = 458;  // JANUS_ERROR_SESSION_NOT_FOUND
inline constexpr int kNoSuchHandle = 459;   // JANUS_ERROR_HANDLE_NOT_FOUND

struct Reply {
  int code = 0;         // 0: success; kUnreachable; else Janus's or AudioBridge's code
  std::string reason;   // what Janus said, for the log (never holds a secret)
  nlohmann::json data;  // the answer: the whole reply, or AudioBridge's `response`
  bool ok() const { return code == 0; }
};

// What AudioBridge says about one participant.
struct RoomParticipant {
  std::string id;
  std::string display;
};

// Where the admin API is: host, port and path of an http:// URL.
struct AdminEndpoint {
  std::string host;
  std::string port;
  std::string target;
};
std::optional<AdminEndpoint> parse_admin_url(std::string_view url);

// Janus's reply to an admin request, read into a Reply. Pure, for the tests.
Reply read_admin_reply(std::string_view body);
// The same for a message_plugin reply: AudioBridge's own error_code counts as the code.
Reply read_plugin_reply(std::string_view body);

class JanusAdmin {
 public:
  JanusAdmin(AdminEndpoint endpoint, std::string admin_secret,
             std::chrono::milliseconds timeout = std::chrono::seconds(5));

  // One admin request ({"janus": …} and its fields); the transaction and secret are added.
  boost::asio::awaitable<Reply> call(nlohmann::json request);
  // One AudioBridge request through message_plugin; Reply::data is AudioBridge's response.
  boost::asio::awaitable<Reply> audiobridge(nlohmann::json request);

  // Convenience requests.
  boost::asio::awaitable<Reply> add_token(const std::string& token);
  boost::asio::awaitable<Reply> remove_token(const std::string& token);
  // Creates the room with `token` as its first allowed token, or adds the token to the
  // allowed list of the room that exists.
  boost::asio::awaitable<Reply> open_room(const std::string& room, const std::string& token);
  boost::asio::awaitable<Reply> disallow(const std::string& room, const std::string& token);
  boost::asio::awaitable<Reply> kick(const std::string& room, const std::string& participant);
  boost::asio::awaitable<Reply> destroy(const std::string& room);
  // The participants of a room; code kNoSuchRoom when there is no such room.
  boost::asio::awaitable<Reply> participants(const std::string& room,
                                             std::vector<RoomParticipant>& out);

  const std::string& admin_secret() const { return admin_secret_; }

 private:
  boost::asio::awaitable<std::string> post(std::string body);

  AdminEndpoint endpoint_;
  std::string admin_secret_;
  std::chrono::milliseconds timeout_;
};

// The settings of every room: 16 kHz mixing (wideband speech, and a small mix on the
// downlink), talking events tuned for speech, in-band FEC on the mix for a lossy link, and
// at most 24 kbit/s per participant.
nlohmann::json room_settings(const std::string& room, const std::string& secret,
                             const std::string& admin_key, const std::string& first_token);

}  // namespace tessivo::media
