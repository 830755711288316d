// The listener: one database connection on a thread of its own that LISTENs on the
// channel "tessivo_realtime" and reads, strictly in commit order, what the database
// publishes (backend/sql/0200_realtime.sql): row changes, members removed, broadcasts
// (the server's own, and clients' relayed by other backend processes) and presence
// diffs. decode_notification() reads one notification's text (pure, table-tested);
// the listener keeps each conversation's membership current from the same ordered
// stream and hands every event to its ListenerEvents (the hub) on its own thread.
//
// When the connection breaks, the listener says so (on_stream_lost: every channel must
// rejoin, since events may have been missed), and connects again with a growing pause.
#pragma once

#include <atomic>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <unordered_set>

namespace tessivo {
struct Settings;
namespace db {
class Connection;
}
}  // namespace tessivo

namespace tessivo::realtime {

// One notification's text, decoded.
struct Notification {
  enum class Kind {
    change,          // c <table> <INSERT|UPDATE> <conversation>\n<data>
    member_removed,  // m <conversation> <user> <0|1>
    broadcast,       // b <header JSON>\n<payload JSON>
    presence,        // p <header JSON>\n<diff JSON>
    overflow,        // r <id>: the event waits in realtime.overflow
  };
  Kind kind = Kind::change;
  std::string table, type;           // change
  std::string conversation, user;    // change (conversation), member_removed
  bool conversation_gone = false;    // member_removed: the whole conversation went
  std::string topic, event, origin;  // broadcast (topic, event, origin), presence (topic)
  bool is_private = true;            // broadcast, presence
  std::string body;  // change: the event's data; broadcast: the payload; presence: the diff
  std::string overflow_id;
};

// nullopt for a text that is not one of the above (it is skipped).
std::optional<Notification> decode_notification(std::string_view text);

// What the listener reports, on its own thread, in the database's commit order.
class ListenerEvents {
 public:
  virtual ~ListenerEvents() = default;
  // Whether any channel follows row changes (when none does, changes are not routed).
  virtual bool anyone_follows_changes() = 0;
  // A row change of a conversation with these members (as of the change's commit).
  virtual void on_change(const Notification& change,
                         const std::unordered_set<std::string>& members) = 0;
  virtual void on_member_removed(const Notification& removal) = 0;
  virtual void on_broadcast(const Notification& broadcast) = 0;
  virtual void on_presence(const Notification& diff) = 0;
  // The stream broke: events may have been missed.
  virtual void on_stream_lost() = 0;
};

class Listener {
 public:
  Listener(const Settings& settings, ListenerEvents& events);
  ~Listener();  // stops the thread
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;

  void start();
  bool ready() const { return ready_.load(); }
  // Other backend processes listening on the same database.
  int peers() const { return peers_.load(); }
  // The listening session (pid, start time), which names this process's presences; empty
  // before the first connection.
  std::pair<std::string, std::string> node() const;

 private:
  void loop();
  bool listen_once(db::Connection& conn);
  void upkeep(db::Connection& conn, bool sweep, bool prune);
  void handle(db::Connection& conn, std::string_view text);
  void on_change(db::Connection& conn, const Notification& change);
  void on_member_removed(const Notification& removal);
  const std::unordered_set<std::string>& members_of(db::Connection& conn,
                                                    const std::string& conversation);

  const Settings& settings_;
  ListenerEvents& events_;
  std::thread thread_;
  std::atomic<bool> stopping_{false};
  std::atomic<bool> ready_{false};
  std::atomic<int> peers_{0};
  mutable std::mutex node_mutex_;
  std::string node_pid_, node_started_;
  // The listener thread's own: memberships of the conversations seen lately.
  std::unordered_map<std::string, std::unordered_set<std::string>> members_;
};

}  // namespace tessivo::realtime
