// One realtime WebSocket: reads the client's frames in order on the connection's strand
// and writes through a bounded queue that any thread may fill.
//
// Per socket: frames larger than Limits::max_frame_bytes end the socket (close 1009); a
// malformed frame is answered with an error reply and the socket goes on; more messages
// than the rate limit allows are refused one by one, and a client that keeps flooding is
// disconnected; a reader whose queue passes Limits::max_queued_bytes or _frames is
// disconnected, so memory never grows without bound.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/websocket/stream.hpp>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "realtime/hub.h"
#include "realtime/protocol.h"

namespace tessivo::realtime {

class Session : public std::enable_shared_from_this<Session> {
 public:
  using Stream = boost::beast::websocket::stream<boost::beast::tcp_stream>;

  Session(Stream ws, Vsn vsn, std::shared_ptr<Hub> hub);

  // Reads until the client goes away, then leaves every channel.
  boost::asio::awaitable<void> run();

  // Queues one frame (any thread). Frames are shared between the sockets they go to.
  void enqueue(std::shared_ptr<const std::string> frame, bool binary = false);
  void enqueue(std::string frame) {
    enqueue(std::make_shared<const std::string>(std::move(frame)));
  }
  // Forgets a channel that the hub closed (any thread).
  void forget(const std::shared_ptr<Channel>& channel);

  Vsn vsn() const { return vsn_; }

 private:
  struct Outgoing {
    std::shared_ptr<const std::string> data;
    bool binary = false;
  };

  boost::asio::awaitable<void> handle(Inbound& message);
  boost::asio::awaitable<void> join(Inbound& message);
  std::shared_ptr<Channel> make_channel(const Inbound& message, JoinConfig& config);
  boost::asio::awaitable<std::optional<std::string>> admission(const Channel& channel,
                                                               const Identity& who);
  boost::asio::awaitable<void> welcome(const Inbound& message, const Channel& channel);
  boost::asio::awaitable<bool> still_admitted(const std::shared_ptr<Channel>& channel);
  boost::asio::awaitable<void> lonely_loop();
  void leave(Inbound& message, const std::shared_ptr<Channel>& channel);
  void client_broadcast(Inbound& message, const std::shared_ptr<Channel>& channel);
  boost::asio::awaitable<void> presence(Inbound& message, const std::shared_ptr<Channel>& channel);
  boost::asio::awaitable<void> access_token(Inbound& message,
                                            const std::shared_ptr<Channel>& channel);
  boost::asio::awaitable<void> expiry_loop();

  void reply(const Inbound& message, bool ok, const nlohmann::json& response);
  void reply_error(const std::optional<std::string>& join_ref,
                   const std::optional<std::string>& ref, std::string_view topic,
                   std::string_view reason);
  bool take_token();
  void write_next();
  void abort();  // on the strand: closes the TCP connection at once

  Stream ws_;
  Vsn vsn_;
  std::shared_ptr<Hub> hub_;
  std::map<std::string, std::shared_ptr<Channel>> channels_;  // by topic; strand only
  boost::asio::steady_timer expiry_timer_;
  boost::asio::steady_timer lonely_timer_;  // closes a socket that keeps no channel
  bool open_ = true;

  // Rate limit (strand only).
  double tokens_;
  std::chrono::steady_clock::time_point refilled_;
  std::size_t refused_in_row_ = 0;

  // Outgoing queue (any thread).
  std::mutex out_mutex_;
  std::deque<Outgoing> out_;
  std::size_t out_bytes_ = 0;
  bool writing_ = false;
  bool closed_ = false;
};

}  // namespace tessivo::realtime
