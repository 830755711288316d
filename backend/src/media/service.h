// The call rooms of one backend process: one AudioBridge room per conversation on Janus,
// made on demand; the tokens that open them; and call_participants kept in step with who
// is in each room.
//
// Where it learns what happens:
// - call-token (issue): a member asks to join; the room is opened for a new token.
// - Janus's events (apply): handles attached with a token, participants joined, left, were
//   kicked, rooms destroyed, Janus restarted. Every join is checked against the token its
//   handle attached with (room, participant id, name, still a member, not expired); a join
//   that fails the check is kicked. A user's second participant in a room ends the first.
// - the database (LISTEN tessivo_media): members removed (kicked from the room) and
//   conversations deleted (room destroyed).
// - a sweep every few seconds: expired tokens leave the rooms' allowed lists and Janus, rows
//   of people no longer in a room are closed (a lost event, a backend restart), members who
//   are no more are kicked, and rooms left empty are closed.
//
// All state lives on the service's own thread; every unit of work (an issue, a batch of
// events, a notice, one sweep step) runs under one asynchronous lock, so a room is never
// read from Janus by one unit and written to the database by another in between.
#pragma once

#include <atomic>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "media/events.h"
#include "media/janus.h"
#include "media/tokens.h"

namespace tessivo {
struct Settings;
namespace db {
class Pool;
class Connection;
}  // namespace db
}  // namespace tessivo

namespace tessivo::media {

// A token for a member, or why there is none (status 502 or 503 for the answer).
struct Issued {
  std::string token;
  unsigned status = 200;
  std::string reason;  // for the log
};

class CallService : public std::enable_shared_from_this<CallService> {
 public:
  CallService(const Settings& settings, db::Pool& pool);
  ~CallService();
  CallService(const CallService&) = delete;
  CallService& operator=(const CallService&) = delete;

  // Starts the thread, the database listener and the sweep.
  void start();

  // Runs on the service's thread; call with co_spawn(executor(), …).
  boost::asio::any_io_executor executor() { return io_.get_executor(); }

  // A token of `grant` that Janus knows and the conversation's room allows.
  boost::asio::awaitable<Issued> issue(CallGrant grant);
  // Follows a batch of Janus's events; false when a step could not be done (the database or
  // Janus did not answer), so Janus sends the batch again.
  boost::asio::awaitable<bool> apply(std::vector<JanusEvent> events);

 private:
  struct Handle {
    std::uint64_t session = 0;
    std::string token;
    std::optional<CallClaims> claims;  // nullopt: a token this backend did not sign
  };
  struct Token {
    CallClaims claims;
    int handles = 0;       // live handles that attached with it, as this process saw them
    bool allowed = true;   // still in its room's allowed list
    bool foreign = false;  // read back from Janus: its uses may have happened elsewhere
  };

  class Lock;
  boost::asio::awaitable<Lock> lock();
  void unlock();

  boost::asio::awaitable<bool> apply_one(const JanusEvent& event);
  boost::asio::awaitable<bool> check_join(const JanusEvent& event);
  boost::asio::awaitable<Handle*> handle_of(const JanusEvent& event);
  boost::asio::awaitable<bool> reconcile(const std::string& room);
  boost::asio::awaitable<void> retire_token(const std::string& token,
                                            const std::unordered_set<std::string>* live);
  boost::asio::awaitable<std::optional<std::unordered_set<std::string>>> live_tokens();
  boost::asio::awaitable<void> on_notice(std::string notice);
  boost::asio::awaitable<bool> sync();
  boost::asio::awaitable<void> sweep_loop();
  boost::asio::awaitable<void> sweep_tokens(bool scan);
  boost::asio::awaitable<void> sweep_rooms();
  void listen_loop();
  bool listen_once(db::Connection& conn);

  const Settings& settings_;
  db::Pool& pool_;
  JanusAdmin janus_;

  boost::asio::io_context io_{1};
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_;
  std::thread thread_;
  std::thread listener_;
  std::atomic<bool> stopping_{false};

  // On the service's thread only.
  bool locked_ = false;
  std::deque<std::shared_ptr<boost::asio::steady_timer>> waiting_;
  bool synced_ = false;  // handles and tokens were read back from Janus since it started
  std::unordered_map<std::uint64_t, Handle> handles_;
  std::unordered_map<std::string, Token> tokens_;
  std::unordered_set<std::string> empty_rooms_;  // empty at the last sweep
};

}  // namespace tessivo::media
