// The realtime hub of one backend process: which sockets have joined which topics, and the
// delivery of everything that happens on them.
//
// Where events come from:
// - the database's change stream (triggers and NOTIFY, see backend/sql/0200_realtime.sql),
//   read by one listening connection on a thread of its own: row changes, members removed,
//   broadcasts sent with realtime.send() or relayed by other backend processes, presence
//   diffs. The listener handles them strictly in the order the database committed them.
// - the process's own sockets: client broadcasts go out to local sockets at once and, when
//   other backend processes listen on the same database, through the database to theirs.
//
// Who receives a row change: the channels with a matching postgres_changes binding whose
// user is a member of the row's conversation. Memberships are cached per conversation by
// the listener and kept current from the same ordered stream (member inserts, updates and
// deletions), so each event is checked against the membership as of its commit.
//
// The hub is made of three parts: the registry (registry.h: topics and the per-user
// index of row-change followers), the listener (listener.h: the database notification
// thread) and presence (presence.h). The hub itself routes what the listener reports and
// what clients broadcast to the sockets.
//
// Thread safety: the registry has its own mutex; sockets are written through their own
// bounded queues (Session::enqueue), so delivery never waits for a slow reader.
#pragma once

#include <atomic>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/strand.hpp>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "db/role.h"
#include "realtime/listener.h"
#include "realtime/presence.h"
#include "realtime/protocol.h"
#include "realtime/registry.h"

namespace tessivo {
struct Settings;
namespace db {
class Pool;
class Connection;
}  // namespace db
}  // namespace tessivo

namespace tessivo::realtime {

class Session;

// Robustness limits of one socket.
struct Limits {
  std::size_t max_frame_bytes = 256 * 1024;        // a larger incoming frame ends the socket (1009)
  std::size_t max_queued_bytes = 8 * 1024 * 1024;  // a reader this far behind is disconnected
  std::size_t max_queued_frames = 8192;
  double messages_per_second = 100;         // sustained rate of incoming messages per socket
  double burst = 200;                       // messages allowed at once
  std::size_t max_channels = 100;           // topics joined on one socket
  std::size_t max_bindings = 32;            // postgres_changes bindings of one channel
  std::chrono::seconds idle_timeout{60};    // no frames and no pong for this long: gone
  std::chrono::seconds lonely_timeout{60};  // no joined channel for this long: closed
};

class Hub : public std::enable_shared_from_this<Hub>, private ListenerEvents {
 public:
  Hub(const Settings& settings, db::Pool& pool, Limits limits = {});
  ~Hub() override;
  Hub(const Hub&) = delete;
  Hub& operator=(const Hub&) = delete;

  // Starts the listener on first use; `executor` runs the hub's detached database work.
  void start(boost::asio::any_io_executor executor);
  // Waits (up to `timeout`) until the change stream is connected.
  boost::asio::awaitable<bool> wait_ready(std::chrono::milliseconds timeout);
  bool ready() const { return listener_.ready(); }

  const Limits& limits() const { return limits_; }
  const Settings& settings() const { return settings_; }
  db::Pool& pool() { return pool_; }
  Presence& presence() { return *presence_; }

  // Whether a user may join a private topic (the database decides: membership).
  boost::asio::awaitable<std::optional<bool>> may_join(const std::string& sub_topic,
                                                       const Identity& who);

  void add(const std::shared_ptr<Channel>& channel) { registry_.add(channel); }
  // Takes a channel out of delivery; answers its presence ref so the caller can untrack it.
  std::optional<std::string> remove(const std::shared_ptr<Channel>& channel) {
    return registry_.remove(channel);
  }
  void set_identity(const std::shared_ptr<Channel>& channel, Identity who) {
    registry_.set_identity(channel, std::move(who));
  }

  // Delivers a broadcast to the local sockets joined to (is_private, sub_topic), leaving out
  // `sender` unless it asked for its own broadcasts, and relays it to the other backend
  // processes. Binary payloads (not JSON) reach only this process's 2.0.0 sockets.
  void broadcast(bool is_private, const std::string& sub_topic, const std::string& event,
                 const std::string& payload, bool payload_is_json, const Channel* sender);

  // Closes a channel from the server side: sends the `notices` (event, payload JSON) on the
  // channel's topic, then `close_event` (phx_close, or phx_error when the client should
  // rejoin), and takes it out of delivery and out of its socket.
  using Notice = std::pair<std::string, std::string>;
  void close_channel(const std::shared_ptr<Channel>& channel, const std::vector<Notice>& notices,
                     std::string_view close_event = "phx_close");

  // Counters for the health of the service (and the benchmark).
  std::size_t channel_count() const { return registry_.size(); }

 private:
  // What the listener reports (on its thread).
  bool anyone_follows_changes() override { return registry_.anyone_follows_changes(); }
  void on_change(const Notification& change,
                 const std::unordered_set<std::string>& members) override;
  void on_member_removed(const Notification& removal) override;
  void on_broadcast(const Notification& broadcast) override;
  void on_presence(const Notification& diff) override;
  void on_stream_lost() override;

  // Hands frames to their sockets' queues, in order, on the fan-out strand.
  struct Delivery {
    std::shared_ptr<Session> session;
    std::shared_ptr<const std::string> frame;
    bool binary = false;
  };
  void deliver(std::vector<Delivery> deliveries);
  void deliver_local(const std::string& key, const std::string& event, const std::string& payload,
                     bool payload_is_json, const Channel* sender);

  const Settings& settings_;
  db::Pool& pool_;
  Limits limits_;
  std::string node_name_;  // names this process in relayed broadcasts
  Registry registry_;

  std::once_flag started_;
  boost::asio::any_io_executor executor_;
  // Every delivery goes through this one strand: the frames of one event reach all their
  // sockets before the next event's, wherever the event came from, and handing them to the
  // sockets from an I/O thread spares the wake-up of another thread per socket.
  std::optional<boost::asio::strand<boost::asio::any_io_executor>> fanout_;
  std::shared_ptr<Presence> presence_;
  // Last: it stops (and joins its thread) first, while everything it reports to is alive.
  Listener listener_;
};

}  // namespace tessivo::realtime
