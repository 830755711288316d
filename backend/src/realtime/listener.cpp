/*
 * Runs the database side of realtime delivery: a thread keeps one listening connection open and
 * reconnects after growing pauses when it drops. For each notification on the realtime channel it
 * decodes the text, updates the cached conversation memberships and passes the event to the
 * ListenerEvents it was given. loop() owns each connection's lifetime, listen_once() sets up the
 * session and polls its socket, upkeep() drains what has arrived and runs the timed sweep and
 * prune, and handle() dispatches one decoded event. The membership cache is touched only on the
 * listener thread; node() reads the session name under a mutex, and ready and peers are atomics.
 */
#include "realtime/listener.h"

#include <libpq-fe.h>
#include <poll.h>

#include <cerrno>
#include <chrono>
#include <nlohmann/json.hpp>

#include "db/connection.h"
#include "settings/settings.h"
#include "util/log.h"

namespace tessivo::realtime {
namespace {

using nlohmann::json;
using Clock = std::chrono::steady_clock;

constexpr std::string_view kChannel = "tessivo_realtime";
// When the membership cache holds this many conversations, it is emptied whole before the next one
// is loaded, which bounds its memory.
constexpr std::size_t kMaxCachedConversations = 100000;
// How often presence_sweep runs and the listener count is refreshed, and how often prune_overflow
// runs; listen_once applies both.
constexpr auto kSweepInterval = std::chrono::seconds(5);
constexpr auto kPruneInterval = std::chrono::seconds(60);

// Splits off the text up to the first space and leaves `rest` after it; with no space the whole of
// `rest` is the word and `rest` becomes empty. Two spaces in a row give an empty word, which
// callers treat as missing.
std::string_view next_word(std::string_view& rest) {
  auto space = rest.find(' ');
  std::string_view word = rest.substr(0, space);
  rest = space == std::string_view::npos ? std::string_view{} : rest.substr(space + 1);
  return word;
}

// The topic, event, privacy and origin of a broadcast or presence header; false when the
// header is not a JSON object with a string topic (and, where needed, event).
bool read_header(std::string_view text, Notification& n, bool needs_event) {
  // Parsing without exceptions yields a discarded value for invalid JSON, and that value fails the
  // is_object check below.
  json h = json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (!h.is_object()) return false;
  auto topic = h.find("topic");
  if (topic == h.end() || !topic->is_string()) return false;
  n.topic = topic->get<std::string>();
  if (auto event = h.find("event"); event != h.end() && event->is_string()) {
    n.event = event->get<std::string>();
  } else if (needs_event) {
    return false;
  }
  if (auto origin = h.find("origin"); origin != h.end() && origin->is_string()) {
    n.origin = origin->get<std::string>();
  }
  // A missing or non-boolean private flag leaves the Notification's default of true.
  if (auto p = h.find("private"); p != h.end() && p->is_boolean()) n.is_private = p->get<bool>();
  return true;
}

}  // namespace

std::optional<Notification> decode_notification(std::string_view text) {
  // The first character names the kind and the second must be a space, so the empty string and a
  // lone kind letter are skipped.
  if (text.size() < 2 || text[1] != ' ') return std::nullopt;
  const char kind = text[0];
  std::string_view rest = text.substr(2);
  // Only the first line is the header; everything after the first newline is kept verbatim as the
  // body, which is empty when there is no newline.
  auto newline = rest.find('\n');
  std::string_view head = rest.substr(0, newline);
  std::string_view body =
      newline == std::string_view::npos ? std::string_view{} : rest.substr(newline + 1);
  Notification n;
  n.body = std::string(body);
  switch (kind) {
    case 'c':
      n.kind = Notification::Kind::change;
      n.table = next_word(head);
      n.type = next_word(head);
      n.conversation = next_word(head);
      // Words beyond the third are ignored; e.g. "c messages INSERT c1" gives table messages, type
      // INSERT and conversation c1.
      if (n.table.empty() || n.type.empty() || n.conversation.empty()) return std::nullopt;
      return n;
    case 'm':
      n.kind = Notification::Kind::member_removed;
      n.conversation = next_word(head);
      n.user = next_word(head);
      // Only a third word of exactly 1 marks the whole conversation as gone; a missing or
      // different word means just this member left.
      n.conversation_gone = next_word(head) == "1";
      if (n.conversation.empty() || n.user.empty()) return std::nullopt;
      return n;
    case 'b':
      n.kind = Notification::Kind::broadcast;
      if (!read_header(head, n, true)) return std::nullopt;
      return n;
    case 'p':
      n.kind = Notification::Kind::presence;
      if (!read_header(head, n, false)) return std::nullopt;
      return n;
    case 'r':
      n.kind = Notification::Kind::overflow;
      // The whole header is the id; it is not checked to be a number here, because the database
      // cast does that when the row is fetched.
      n.overflow_id = std::string(head);
      if (n.overflow_id.empty()) return std::nullopt;
      return n;
    default:
      return std::nullopt;
  }
}

Listener::Listener(const Settings& settings, ListenerEvents& events)
    : settings_(settings), events_(events) {}

Listener::~Listener() {
  // The thread checks stopping_ between waits of at most 250 ms (poll) or 50 ms (reconnect pause),
  // so the join ends within about that time plus any query still running.
  stopping_ = true;
  if (thread_.joinable()) thread_.join();
}

void Listener::start() {
  thread_ = std::thread([this] { loop(); });
}

std::pair<std::string, std::string> Listener::node() const {
  std::lock_guard lock(node_mutex_);
  return {node_pid_, node_started_};
}

void Listener::loop() {
  auto backoff = std::chrono::milliseconds(250);
  while (!stopping_) {
    auto connected_at = Clock::now();
    {
      std::string options =
          "-c statement_timeout=" + std::to_string(settings_.statement_timeout.count());
      // The connection lives only for this block, so it is closed before the state below is reset
      // and before any pause.
      db::Connection conn(settings_.database_url, options);
      if (conn.ok()) {
        listen_once(conn);
      } else {
        log::warn("realtime", "change stream: cannot reach the database: " + conn.failure());
      }
    }
    ready_ = false;
    // Notifications may have been missed while disconnected, so cached memberships are dropped and
    // reloaded from the table on next use.
    members_.clear();
    if (stopping_) break;
    events_.on_stream_lost();
    // A connection that stayed up longer than 10 s resets the pause to 250 ms; quick failures
    // instead double it each round: 250, 500, 1000, 2000, 4000, then 5000 ms from then on.
    if (Clock::now() - connected_at > std::chrono::seconds(10)) {
      backoff = std::chrono::milliseconds(250);
    }
    // Sleeps in 50 ms steps so a stop request is noticed without waiting out the whole pause.
    for (auto waited = std::chrono::milliseconds(0); waited < backoff && !stopping_;
         waited += std::chrono::milliseconds(50)) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    backoff = std::min(backoff * 2, std::chrono::milliseconds(5000));
  }
}

bool Listener::listen_once(db::Connection& conn) {
  try {
    // Records this session's backend pid and start time, which node() hands out to name this
    // process's presences.
    auto me = conn.exec(
        "select pid::text as pid, backend_start::text as started from pg_stat_activity where pid "
        "= pg_backend_pid()");
    {
      std::lock_guard lock(node_mutex_);
      node_pid_ = me.text(0, "pid");
      node_started_ = me.text(0, "started");
    }
    // The name other processes count listeners by (realtime.listener_count()).
    conn.exec("set application_name = 'tessivo-realtime'");
    conn.exec("set role service_role");
    conn.exec("listen tessivo_realtime");
    conn.exec("select realtime.presence_sweep()");
    // Set only after every setup statement succeeded; a QueryError before this point leaves it
    // false and ends the attempt.
    ready_ = true;
    log::info("realtime", "change stream connected");

    PGconn* pg = conn.native();
    const int fd = PQsocket(pg);
    auto last_sweep = Clock::now();
    // Backdates the last prune so that the first prune comes about 10 s after connecting rather
    // than a full minute later; the first sweep comes after 5 s.
    auto last_prune = Clock::now() - kPruneInterval + std::chrono::seconds(10);
    while (!stopping_) {
      pollfd p{fd, POLLIN, 0};
      // Waits up to 250 ms for input; upkeep still runs after a timeout, so timed work and the
      // stop check never wait longer than that.
      int r = ::poll(&p, 1, 250);
      // An interrupted poll counts as a timeout; any other poll failure ends this connection and
      // leads to a reconnect.
      if (r < 0 && errno != EINTR) return false;
      if (r > 0 && !PQconsumeInput(pg)) {
        log::warn("realtime", "change stream: connection lost");
        return false;
      }
      auto now = Clock::now();
      const bool sweep = now - last_sweep > kSweepInterval;
      const bool prune = now - last_prune > kPruneInterval;
      if (sweep) last_sweep = now;
      if (prune) last_prune = now;
      upkeep(conn, sweep, prune);
    }
    return true;
  } catch (const db::QueryError& e) {
    log::warn("realtime", "change stream: " + e.error().message);
    return false;
  }
}

// Handles what has arrived, and now and then drops the presences of processes that are
// gone, counts the other listeners and prunes long events already read.
void Listener::upkeep(db::Connection& conn, bool sweep, bool prune) {
  PGconn* pg = conn.native();
  // Takes every queued notification, freeing and ignoring those on other channels; the text is
  // copied before PQfreemem because the notify struct owns it.
  auto drain = [&] {
    while (PGnotify* n = PQnotifies(pg)) {
      std::string text = n->extra;
      bool ours = std::string_view(n->relname) == kChannel;
      PQfreemem(n);
      if (ours) handle(conn, text);
    }
  };
  drain();
  if (sweep) {
    conn.exec("select realtime.presence_sweep()");
    auto n = conn.exec("select realtime.listener_count()::text as n");
    // The count includes this listener's own session, so 3 listeners give 2 peers; the result
    // never goes below 0.
    peers_ = std::max(0, std::stoi(n.text(0, "n")) - 1);
    // Running statements can read further notifications from the socket, so the queue is drained
    // again after each of them.
    drain();
  }
  if (prune) {
    conn.exec("select realtime.prune_overflow()");
    drain();
  }
}

void Listener::handle(db::Connection& conn, std::string_view text) {
  auto note = decode_notification(text);
  if (!note) {
    log::warn("realtime", "change stream: an event of unknown form was skipped");
    return;
  }
  try {
    switch (note->kind) {
      case Notification::Kind::change:
        on_change(conn, *note);
        break;
      case Notification::Kind::member_removed:
        on_member_removed(*note);
        break;
      case Notification::Kind::broadcast:
        events_.on_broadcast(*note);
        break;
      case Notification::Kind::presence:
        events_.on_presence(*note);
        break;
      case Notification::Kind::overflow: {
        // The notification carries only an id; the full text is stored in realtime.overflow and is
        // handled as if it had arrived directly.
        auto row = conn.exec("select body from realtime.overflow where id = $1::bigint",
                             {note->overflow_id});
        if (row.rows() == 1) {
          std::string stored = row.text(0, "body");
          // A stored text that is itself an overflow reference is not followed, so one lookup
          // never leads to another; a missing row is skipped.
          if (!stored.empty() && stored[0] != 'r') handle(conn, stored);
        }
        break;
      }
    }
  } catch (const json::exception& e) {
    log::warn("realtime", std::string("change stream: unreadable event: ") + e.what());
  }
}

const std::unordered_set<std::string>& Listener::members_of(db::Connection& conn,
                                                            const std::string& conversation) {
  // The returned reference points into members_ and stays valid only until the cache next changes,
  // so callers use it at once.
  if (auto it = members_.find(conversation); it != members_.end()) return it->second;
  if (members_.size() >= kMaxCachedConversations) members_.clear();
  auto rows = conn.exec(
      "select user_id::text as user_id from public.conversation_members where conversation_id = "
      "$1::uuid",
      {conversation});
  std::unordered_set<std::string> set;
  set.reserve(static_cast<std::size_t>(rows.rows()));
  for (int i = 0; i < rows.rows(); ++i) set.insert(rows.text(i, "user_id"));
  return members_.emplace(conversation, std::move(set)).first->second;
}

void Listener::on_change(db::Connection& conn, const Notification& change) {
  if (change.table == "conversation_members") {
    // Keep the cached membership current before deciding who receives this row, so that
    // a new member gets their own member row.
    if (auto it = members_.find(change.conversation); it != members_.end()) {
      // json::parse and at throw json::exception on a malformed body, which handle() catches and
      // logs.
      const json record = json::parse(change.body).at("record");
      if (auto user = record.find("user_id"); user != record.end() && user->is_string()) {
        it->second.insert(user->get<std::string>());
      }
    }
  }
  // The cache is updated before this check so memberships stay current even while no channel
  // follows changes.
  if (!events_.anyone_follows_changes()) return;
  events_.on_change(change, members_of(conn, change.conversation));
}

void Listener::on_member_removed(const Notification& removal) {
  if (auto it = members_.find(removal.conversation); it != members_.end()) {
    // When the whole conversation went, its entry is dropped rather than emptied; the removal is
    // forwarded to the hub either way.
    if (removal.conversation_gone) {
      members_.erase(it);
    } else {
      it->second.erase(removal.user);
    }
  }
  events_.on_member_removed(removal);
}

}  // namespace tessivo::realtime
