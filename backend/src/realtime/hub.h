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
// Thread safety: the registry is guarded by one mutex; sockets are written through their
// own bounded queues (Session::enqueue), so delivery never waits for a slow reader.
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
#include "realtime/protocol.h"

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
  double messages_per_second = 100;       // sustained rate of incoming messages per socket
  double burst = 200;                     // messages allowed at once
  std::size_t max_channels = 100;         // topics joined on one socket
  std::size_t max_bindings = 32;          // postgres_changes bindings of one channel
  std::chrono::seconds idle_timeout{60};  // no frames and no pong for this long: gone
};

// Who a channel acts for, from its verified access token (or the publishable key).
struct Identity {
  db::Role role = db::Role::anon;
  std::string user_id;   // empty for anon and service_role tokens without `sub`
  std::int64_t exp = 0;  // seconds since the epoch; 0 when the credential does not expire
};

// A postgres_changes binding as the client sent it, with the id the server gave it.
struct Binding {
  std::int64_t id = 0;
  nlohmann::json echo;  // the client's filter object with "id" added, for the join reply
  std::string event;    // "*", "INSERT", "UPDATE" or "DELETE"
  std::string schema;   // "public" or "*"
  std::string table;    // empty or "*" for every table
  std::string filter_column, filter_op;  // optional row filter: eq, neq or in
  std::vector<std::string> filter_values;
};

// One joined topic of one socket.
struct Channel {
  std::weak_ptr<Session> session;
  Vsn vsn = Vsn::v2;
  std::string topic;       // as the client names it ("realtime:conversation:…")
  std::string sub_topic;   // without the "realtime:" prefix
  std::string topic_json;  // json_string(topic)
  std::string join_ref;
  bool is_private = false;
  bool broadcast_self = false;
  bool broadcast_ack = false;
  bool presence_enabled = false;
  std::string presence_key;
  std::vector<Binding> bindings;

  // Guarded by the hub's mutex.
  Identity who;
  std::optional<std::string> presence_ref;
  bool registered = false;
};

// Parses one postgres_changes filter object; nullopt with `error` set when it is refused.
std::optional<Binding> parse_binding(const nlohmann::json& filter, std::string& error);
// The ids of `bindings` that an event on `table` of kind `type` matches. `record` is the
// row, read only by bindings with a row filter.
std::vector<std::int64_t> matching_bindings(const std::vector<Binding>& bindings,
                                            std::string_view table, std::string_view type,
                                            const nlohmann::json* record);

class Hub : public std::enable_shared_from_this<Hub> {
 public:
  Hub(const Settings& settings, db::Pool& pool, Limits limits = {});
  ~Hub();
  Hub(const Hub&) = delete;
  Hub& operator=(const Hub&) = delete;

  // Starts the listener on first use; `executor` runs the hub's detached database work.
  void start(boost::asio::any_io_executor executor);
  // Waits (up to `timeout`) until the change stream is connected.
  boost::asio::awaitable<bool> wait_ready(std::chrono::milliseconds timeout);
  bool ready() const { return ready_.load(); }

  const Limits& limits() const { return limits_; }
  const Settings& settings() const { return settings_; }
  db::Pool& pool() { return pool_; }

  // Whether a user may join a private topic (the database decides: membership).
  boost::asio::awaitable<std::optional<bool>> may_join(const std::string& sub_topic,
                                                       const Identity& who);

  void add(const std::shared_ptr<Channel>& channel);
  // Takes a channel out of delivery; answers its presence ref so the caller can untrack it.
  std::optional<std::string> remove(const std::shared_ptr<Channel>& channel);
  void set_identity(const std::shared_ptr<Channel>& channel, Identity who);

  // Delivers a broadcast to the local sockets joined to (is_private, sub_topic), leaving out
  // `sender` unless it asked for its own broadcasts, and relays it to the other backend
  // processes. Binary payloads (not JSON) reach only this process's 2.0.0 sockets.
  void broadcast(bool is_private, const std::string& sub_topic, const std::string& event,
                 const std::string& payload, bool payload_is_json, const Channel* sender);

  // Presence, kept in the database so that every backend process sees every presence.
  boost::asio::awaitable<bool> track(const std::shared_ptr<Channel>& channel,
                                     const nlohmann::json& meta);
  boost::asio::awaitable<bool> untrack(const std::shared_ptr<Channel>& channel);
  // The full presence state of a topic ("{}" when it cannot be read).
  boost::asio::awaitable<std::string> presence_state(const Channel& channel);
  // Removes presences in the background (a socket that went away).
  void untrack_refs(std::vector<std::string> refs);

  // Closes a channel from the server side: sends the `notices` (event, payload JSON) on the
  // channel's topic, then `close_event` (phx_close, or phx_error when the client should
  // rejoin), and takes it out of delivery and out of its socket.
  using Notice = std::pair<std::string, std::string>;
  void close_channel(const std::shared_ptr<Channel>& channel, const std::vector<Notice>& notices,
                     std::string_view close_event = "phx_close");

  // Counters for the health of the service (and the benchmark).
  std::size_t channel_count() const;

 private:
  static std::string topic_key(bool is_private, std::string_view sub_topic);
  void listen_loop();
  bool listen_once(db::Connection& conn);
  void handle_notification(db::Connection& conn, std::string_view text);
  void on_change(db::Connection& conn, std::string_view header, std::string_view data);
  void on_member_removed(std::string_view rest);
  void on_broadcast(std::string_view header, std::string_view payload);
  void on_presence(std::string_view header, std::string_view diff);
  const std::unordered_set<std::string>* members_of(db::Connection& conn,
                                                    const std::string& conversation);
  void error_all_channels();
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

  mutable std::mutex mutex_;
  std::unordered_map<std::string, std::vector<std::shared_ptr<Channel>>> topics_;
  std::unordered_map<std::string, std::vector<std::shared_ptr<Channel>>> changes_by_user_;
  std::vector<std::shared_ptr<Channel>> changes_all_;  // service-role channels see every row
  std::size_t channels_ = 0;

  std::once_flag started_;
  boost::asio::any_io_executor executor_;
  // Every delivery goes through this one strand: the frames of one event reach all their
  // sockets before the next event's, wherever the event came from, and handing them to the
  // sockets from an I/O thread spares the wake-up of another thread per socket.
  std::optional<boost::asio::strand<boost::asio::any_io_executor>> fanout_;
  std::thread listener_;
  std::atomic<bool> stopping_{false};
  std::atomic<bool> ready_{false};
  std::atomic<int> peers_{0};  // other backend processes listening on the same database
  // The listening session (pid, start time) names this process's presences.
  std::mutex node_mutex_;
  std::string node_pid_, node_started_;

  // Listener thread only.
  std::unordered_map<std::string, std::unordered_set<std::string>> members_;
};

}  // namespace tessivo::realtime
