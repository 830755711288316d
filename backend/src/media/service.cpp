/*
 * Keeps the backend's view of calls on Janus's AudioBridge and acts on it: the call tokens issued
 * here or read back from Janus, the handles attached with them, and the rooms found empty by the
 * last room sweep. Work comes from four places: issue from the call-token route, apply for Janus's
 * event batches, on_notice for database notices delivered by a listener thread, and sweep_loop's
 * periodic sweeps. All of it runs as coroutines on io_, driven by one thread, and every unit that
 * changes the shared maps first takes the coroutine Lock, so units only interleave where they wait
 * for it. start must be called once after construction; the destructor stops io_ and joins both
 * threads.
 */
#include "media/service.h"

#include <poll.h>

#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <map>
#include <set>

#include "db/pool.h"
#include "functions/request.h"
#include "settings/settings.h"
#include "util/log.h"
#include "util/time.h"

namespace tessivo::media {

namespace asio = boost::asio;
using nlohmann::json;

namespace {

using Clock = std::chrono::steady_clock;

// Must name the same channel as the LISTEN statement in listen_once, or notices are dropped.
constexpr std::string_view kChannel = "tessivo_media";
// Clock differences between this machine's parts, and a join sent just before expiry.
constexpr std::int64_t kLeewaySeconds = 5;
constexpr auto kTick = std::chrono::seconds(5);
// Six ticks of five seconds: rooms are swept, and live tokens scanned, every 30 seconds.
constexpr int kTicksPerRoomSweep = 6;

std::int64_t now_seconds() {
  return unix_seconds(std::chrono::system_clock::now());
}

// "{a,b}": a PostgreSQL array literal of values that are checked UUIDs (no quoting needed).
std::string uuid_array(const std::vector<std::string>& values) {
  // Example: {"a","b"} gives "{a,b}"; an empty list gives "{}", which call_present reads as nobody
  // present.
  std::string out = "{";
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (i > 0) out += ',';
    out += values[i];
  }
  return out + "}";
}

std::string room_label(const std::string& room) {
  // Only the first eight characters of the room id go into log lines.
  return "room " + room.substr(0, 8);
}

}  // namespace

// Move-only guard for the service lock: a moved-from Lock holds null, so only the last holder
// calls unlock, once, when it is destroyed.
class CallService::Lock {
 public:
  explicit Lock(CallService* service) : service_(service) {}
  Lock(Lock&& other) noexcept : service_(std::exchange(other.service_, nullptr)) {}
  Lock& operator=(Lock&&) = delete;
  ~Lock() {
    if (service_) service_->unlock();
  }

 private:
  CallService* service_;
};

CallService::CallService(const Settings& settings, db::Pool& pool)
    : settings_(settings),
      pool_(pool),
      janus_(parse_admin_url(settings.media.admin_url)
                 .value_or(AdminEndpoint{"127.0.0.1", "7088", "/admin"}),
             settings.media.admin_secret),
      work_(io_.get_executor()) {}

// Raises stopping_ so sweep_loop and the listener end their loops, lets io_ stop, then joins both
// threads before the members they use are destroyed.
CallService::~CallService() {
  stopping_ = true;
  work_.reset();
  io_.stop();
  if (thread_.joinable()) thread_.join();
  if (listener_.joinable()) listener_.join();
}

void CallService::start() {
  // io_ runs on this one thread, so all coroutines of the service, and the lock, run on it.
  thread_ = std::thread([this] { io_.run(); });
  listener_ = std::thread([this] { listen_loop(); });
  asio::co_spawn(io_, sweep_loop(), asio::detached);
}

// ── Serialising units of work ─────────────────────────────────────────────────────────────

asio::awaitable<CallService::Lock> CallService::lock() {
  // A free lock is taken at once without suspending.
  if (!locked_) {
    locked_ = true;
    co_return Lock(this);
  }
  // A timer that never expires by itself: only unlock's cancel wakes the waiter, and the resulting
  // error is ignored.
  auto turn = std::make_shared<asio::steady_timer>(io_, asio::steady_timer::time_point::max());
  waiting_.push_back(turn);
  boost::system::error_code ignored;
  co_await turn->async_wait(asio::redirect_error(asio::use_awaitable, ignored));
  co_return Lock(this);  // unlock() handed the lock over
}

// With waiters, locked_ stays true and the lock passes straight to the oldest one, so waiters run
// first in, first out and a newcomer cannot take the lock in between.
void CallService::unlock() {
  if (waiting_.empty()) {
    locked_ = false;
    return;
  }
  auto next = std::move(waiting_.front());
  waiting_.pop_front();
  next->cancel();
}

// ── Tokens ────────────────────────────────────────────────────────────────────────────────

asio::awaitable<Issued> CallService::issue(CallGrant grant) {
  // The lock is held from signing until the token is recorded, so no event or sweep sees Janus's
  // token without the matching entry.
  auto held = co_await lock();
  const auto token = sign_call_token(grant, settings_.media.api_key, settings_.media.api_secret,
                                     now_seconds(), settings_.media.token_lifetime);
  // The token is read back with the same secret that checks joins; a token that fails here would
  // have every join kicked.
  auto claims = read_call_token(token, settings_.media.api_secret);
  if (!claims) co_return Issued{{}, 500, "a call token of this backend could not be read back"};

  auto added = co_await janus_.add_token(token);
  if (!added.ok()) {
    co_return Issued{{}, added.code == kUnreachable ? 503u : 502u, "add_token: " + added.reason};
  }
  auto opened = co_await janus_.open_room(grant.room, token);
  if (!opened.ok()) {
    // Withdraws the token that was just added, so a failed open leaves nothing behind in Janus.
    co_await janus_.remove_token(token);
    co_return Issued{
        {}, opened.code == kUnreachable ? 503u : 502u, "opening the room: " + opened.reason};
  }
  tokens_[token] = Token{*claims, 0, true, false};
  // A room issued a token again must not be destroyed by the next room sweep as still empty.
  empty_rooms_.erase(grant.room);
  co_return Issued{token, 200, {}};
}

// A token that no longer opens its room leaves the allowed list at once, and Janus when no
// session uses it any more (a session's keep-alives carry it for as long as the call lasts).
asio::awaitable<void> CallService::retire_token(const std::string& token,
                                                const std::unordered_set<std::string>* live) {
  auto it = tokens_.find(token);
  if (it == tokens_.end()) co_return;
  // An allowed token is first taken off the room's allowed list; a room that no longer exists
  // counts as done, since it has no list left.
  if (it->second.allowed) {
    auto room = it->second.claims.room;
    auto r = co_await janus_.disallow(room, token);
    // The entry is looked up again after the await before it is used.
    it = tokens_.find(token);
    if (it == tokens_.end()) co_return;
    if (r.ok() || r.code == kNoSuchRoom) it->second.allowed = false;
  }
  // A token some handle still uses, or that is still on the allowed list, stays in Janus.
  if (it->second.handles > 0 || it->second.allowed) co_return;
  // Without the list of tokens in use, only a token this process saw every use of goes.
  if (live ? live->contains(token) : it->second.foreign) co_return;
  auto r = co_await janus_.remove_token(token);
  // A token Janus no longer knows counts as removed, so the entry is dropped either way.
  if (r.ok() || r.code == kUnknownToken) tokens_.erase(token);
}

// The tokens of every live AudioBridge handle, as Janus reports them.
asio::awaitable<std::optional<std::unordered_set<std::string>>> CallService::live_tokens() {
  json list_sessions = {{"janus", "list_sessions"}};
  auto sessions = co_await janus_.call(std::move(list_sessions));
  // Only a failed list_sessions gives no answer; a session or handle whose query fails is skipped,
  // and the set is built from the rest.
  if (!sessions.ok()) co_return std::nullopt;
  std::unordered_set<std::string> out;
  for (const auto& s : sessions.data.value("sessions", json::array())) {
    if (!s.is_number_unsigned()) continue;
    json list_handles = {{"janus", "list_handles"}, {"session_id", s.get<std::uint64_t>()}};
    auto handles = co_await janus_.call(std::move(list_handles));
    if (!handles.ok()) continue;
    for (const auto& h : handles.data.value("handles", json::array())) {
      if (!h.is_number_unsigned()) continue;
      json info_request = {{"janus", "handle_info"},
                           {"session_id", s.get<std::uint64_t>()},
                           {"handle_id", h.get<std::uint64_t>()},
                           {"plugin_only", true}};
      auto info = co_await janus_.call(std::move(info_request));
      if (!info.ok()) continue;
      const json& details = info.data.value("info", json::object());
      if (details.is_object() && details.contains("token") && details["token"].is_string()) {
        out.insert(details["token"].get<std::string>());
      }
    }
  }
  co_return out;
}

// ── Janus's events ────────────────────────────────────────────────────────────────────────

asio::awaitable<bool> CallService::apply(std::vector<JanusEvent> events) {
  // One lock for the whole batch, so its events take effect in the order Janus sent them.
  auto held = co_await lock();
  for (const auto& event : events) {
    // Stops at the first event that cannot be finished; the events before it are applied again
    // when Janus resends the batch.
    if (!co_await apply_one(event)) co_return false;
  }
  co_return true;
}

asio::awaitable<bool> CallService::apply_one(const JanusEvent& event) {
  using Kind = JanusEvent::Kind;
  switch (event.kind) {
    case Kind::attached: {
      // The handle is recorded even without readable claims, so its join can be kicked later; only
      // a token with claims is counted.
      Handle h{event.session, event.token,
               read_call_token(event.token, settings_.media.api_secret)};
      if (h.claims) {
        // try_emplace keeps an existing entry, such as the one issue made, and only raises its
        // handle count.
        auto [it, fresh] = tokens_.try_emplace(event.token, Token{*h.claims, 0, true, false});
        ++it->second.handles;
      }
      handles_[event.handle] = std::move(h);
      co_return true;
    }
    case Kind::detached: {
      auto it = handles_.find(event.handle);
      if (it == handles_.end()) co_return true;
      auto token = it->second.token;
      handles_.erase(it);
      auto t = tokens_.find(token);
      if (t == tokens_.end()) co_return true;
      --t->second.handles;
      // A token whose last handle left after expiry plus leeway is retired now; earlier ones are
      // left for sweep_tokens.
      if (t->second.handles <= 0 && t->second.claims.expires + kLeewaySeconds < now_seconds()) {
        co_await retire_token(token, nullptr);
      }
      co_return true;
    }
    case Kind::joined:
    case Kind::configured:
      co_return co_await check_join(event);
    case Kind::left:
    case Kind::kicked:
    case Kind::destroyed:
      co_return co_await reconcile(event.room);
    case Kind::started:
      // Every room, token and session of the old Janus is gone; the open rows are closed and
      // the state read again by the next sweep.
      log::info("media", "the media server started");
      // Clearing synced_ makes the next tick of sweep_loop run sync.
      handles_.clear();
      tokens_.clear();
      empty_rooms_.clear();
      synced_ = false;
      co_return true;
  }
  co_return true;
}

asio::awaitable<CallService::Handle*> CallService::handle_of(const JanusEvent& event) {
  // A known handle is answered from memory without asking Janus.
  if (auto it = handles_.find(event.handle); it != handles_.end()) co_return &it->second;
  // Attached before this process listened (a restart): ask Janus which token it used.
  json info_request = {{"janus", "handle_info"},
                       {"session_id", event.session},
                       {"handle_id", event.handle},
                       {"plugin_only", true}};
  auto info = co_await janus_.call(std::move(info_request));
  // When Janus cannot say, the caller gets null, and check_join treats the join as made without a
  // token.
  if (!info.ok()) co_return nullptr;
  const json& details = info.data.value("info", json::object());
  std::string token = details.is_object() ? details.value("token", "") : "";
  Handle h{event.session, token, read_call_token(token, settings_.media.api_secret)};
  if (h.claims) {
    auto [it, fresh] = tokens_.try_emplace(token, Token{*h.claims, 0, true, false});
    ++it->second.handles;
  }
  // A handle without a readable token is stored too, with no claims, and not asked about again.
  co_return &(handles_[event.handle] = std::move(h));
}

// A join (or a change of name) is good only as its token says: that room, that participant
// id, that name, before the token expired, and by someone who is still a member. Anything
// else is taken out of the room at once.
asio::awaitable<bool> CallService::check_join(const JanusEvent& event) {
  // Checks go in order: a readable token, its room and participant id, its name, and for a first
  // join its expiry.
  Handle* handle = co_await handle_of(event);
  std::optional<CallClaims> claims = handle ? handle->claims : std::nullopt;
  std::string problem;
  if (!claims) {
    problem = "without a token of this server";
  } else if (claims->room != event.room || claims->participant != event.participant) {
    problem = "with a token of another room or participant";
  } else if (claims->name != event.display) {
    problem = "under another name than its token's";
  } else if (event.kind == JanusEvent::Kind::joined &&
             event.at_us / 1'000'000 > claims->expires + kLeewaySeconds) {
    problem = "with an expired token";
  }
  if (!problem.empty()) {
    log::warn("media",
              "a participant came into " + room_label(event.room) + " " + problem + "; taken out");
    auto kicked = co_await janus_.kick(event.room, event.participant);
    // A participant or room already gone means the kick has nothing left to do, so the event
    // counts as handled.
    co_return kicked.ok() || kicked.code == kNoSuchUser || kicked.code == kNoSuchRoom;
  }
  // A name change that passed the checks needs no new row.
  if (event.kind == JanusEvent::Kind::configured) co_return true;

  const std::string room = claims->room, user = claims->user;
  // The membership check and call_joined run in one callback, so a row opens only for someone
  // found to be a member.
  auto member = co_await pool_.as_role(db::Role::service_role, "{}", [&](db::Connection& c) {
    auto r = c.exec("select private.is_member($1::uuid, $2::uuid) as ok", {room, user});
    if (r.text(0, "ok") != "t") return false;
    c.exec("select private.call_joined($1::uuid, $2::uuid)", {room, user});
    return true;
  });
  if (!member) {
    log::warn("media", "recording a join failed: " + member.error().message);
    // Returning false fails the batch, so Janus resends the join and the row is tried again.
    co_return false;
  }
  if (!*member) {
    log::warn("media", "a former member came into " + room_label(room) + "; taken out");
    auto kicked = co_await janus_.kick(room, event.participant);
    co_return kicked.ok() || kicked.code == kNoSuchUser || kicked.code == kNoSuchRoom;
  }

  // The same user's earlier participant (another device, or a page that vanished) ends here.
  std::vector<RoomParticipant> present;
  auto listed = co_await janus_.participants(room, present);
  // If the room cannot be listed the event fails, unless the room is already gone.
  if (!listed.ok()) co_return listed.code == kNoSuchRoom;
  for (const auto& p : present) {
    if (p.id != event.participant && participant_user(p.id) == user)
      co_await janus_.kick(room, p.id);
  }
  co_return true;
}

// Closes the rows of everyone who is not in the room (any more). Rows are opened only by a
// checked join.
asio::awaitable<bool> CallService::reconcile(const std::string& room) {
  // Events about rooms whose ids are not UUIDs are ignored and count as handled.
  if (!functions::is_uuid(room)) co_return true;
  std::vector<RoomParticipant> present;
  auto listed = co_await janus_.participants(room, present);
  // A room Janus does not have leaves present empty, so call_present then closes every open row of
  // that conversation.
  if (!listed.ok() && listed.code != kNoSuchRoom) co_return false;
  std::vector<std::string> users;
  for (const auto& p : present) {
    auto user = participant_user(p.id);
    // Participant ids from which participant_user yields no user are left out of the list.
    if (!user.empty()) users.emplace_back(user);
  }
  auto done = co_await pool_.as_role(db::Role::service_role, "{}", [&](db::Connection& c) {
    c.exec("select private.call_present($1::uuid, $2::uuid[])", {room, uuid_array(users)});
  });
  if (!done)
    log::warn("media", "closing rows of " + room_label(room) + " failed: " + done.error().message);
  // A failed update fails the event, so the batch is resent.
  co_return static_cast<bool>(done);
}

// ── Notices from the database ────────────────────────────────────────────────────────────

asio::awaitable<void> CallService::on_notice(std::string notice) {
  // Notices are "ended <room>" or "removed <room> <user>"; any other text, or ids that are not
  // UUIDs, is ignored after taking the lock.
  auto held = co_await lock();
  std::string_view text = notice;
  auto space = text.find(' ');
  auto kind = text.substr(0, space);
  auto rest = space == std::string_view::npos ? std::string_view{} : text.substr(space + 1);
  if (kind == "ended" && functions::is_uuid(rest)) {
    const std::string room(rest);
    for (auto& [token, t] : tokens_) {
      // Marked not allowed without a disallow call, because the room itself is destroyed next.
      if (t.claims.room == room) t.allowed = false;
    }
    // The room is taken out of the empty-room set so a later sweep does not destroy it a second
    // time.
    empty_rooms_.erase(room);
    auto r = co_await janus_.destroy(room);
    if (!r.ok() && r.code != kNoSuchRoom)
      log::warn("media", "closing " + room_label(room) + " failed: " + r.reason);
    co_return;
  }
  auto second = rest.find(' ');
  if (kind != "removed" || second == std::string_view::npos) co_return;
  const std::string room(rest.substr(0, second)), user(rest.substr(second + 1));
  if (!functions::is_uuid(room) || !functions::is_uuid(user)) co_return;
  std::vector<std::string> revoke;
  for (auto& [token, t] : tokens_) {
    // Only the removed user's tokens still on the list are revoked; each is marked only when Janus
    // confirms or the room is gone.
    if (t.claims.room == room && t.claims.user == user && t.allowed) revoke.push_back(token);
  }
  for (const auto& token : revoke) {
    auto r = co_await janus_.disallow(room, token);
    if (auto it = tokens_.find(token); it != tokens_.end() && (r.ok() || r.code == kNoSuchRoom))
      it->second.allowed = false;
  }
  std::vector<RoomParticipant> present;
  // When the participants cannot be listed, the kick is left to the room sweep, which kicks
  // non-members.
  if (!(co_await janus_.participants(room, present)).ok()) co_return;
  for (const auto& p : present) {
    if (participant_user(p.id) == user) co_await janus_.kick(room, p.id);
  }
}

// ── Reading Janus's state back, and the sweep ─────────────────────────────────────────────

asio::awaitable<bool> CallService::sync() {
  auto held = co_await lock();
  json list_sessions = {{"janus", "list_sessions"}};
  auto sessions = co_await janus_.call(std::move(list_sessions));
  if (!sessions.ok()) co_return false;
  // Handle counts are rebuilt from scratch: handles_ is emptied so handle_of asks Janus about
  // every live handle, and each readable token is counted again.
  handles_.clear();
  for (auto& [token, t] : tokens_) t.handles = 0;
  for (const auto& s : sessions.data.value("sessions", json::array())) {
    if (!s.is_number_unsigned()) continue;
    const auto session = s.get<std::uint64_t>();
    json list_handles = {{"janus", "list_handles"}, {"session_id", session}};
    auto handles = co_await janus_.call(std::move(list_handles));
    if (!handles.ok()) continue;
    for (const auto& h : handles.data.value("handles", json::array())) {
      if (!h.is_number_unsigned()) continue;
      JanusEvent probe;
      probe.kind = JanusEvent::Kind::attached;
      probe.session = session;
      probe.handle = h.get<std::uint64_t>();
      co_await handle_of(probe);
    }
  }
  json list_tokens = {{"janus", "list_tokens"}};
  auto listed = co_await janus_.call(std::move(list_tokens));
  if (listed.ok()) {
    const json& data = listed.data.value("data", json::object());
    for (const auto& entry : data.value("tokens", json::array())) {
      if (!entry.is_object()) continue;
      auto token = entry.value("token", "");
      if (tokens_.contains(token)) continue;
      // A token Janus holds that this process did not record, but that this secret can read, is
      // kept with its last field set to true, the field retire_token reads as foreign; tokens that
      // cannot be read are left alone.
      if (auto claims = read_call_token(token, settings_.media.api_secret))
        tokens_[token] = Token{*claims, 0, true, true};
    }
  }
  // Set even when list_tokens failed; only a failed list_sessions leaves synced_ false for another
  // try next tick.
  synced_ = true;
  co_return true;
}

asio::awaitable<void> CallService::sweep_tokens(bool scan) {
  const auto now = now_seconds();
  std::vector<std::string> due;
  for (const auto& [token, t] : tokens_) {
    // A token expired past the leeway is due if it is still on the allowed list or no handle uses
    // it; an unlisted token with handles waits for its last detach.
    if (t.claims.expires + kLeewaySeconds < now && (t.allowed || t.handles <= 0))
      due.push_back(token);
  }
  if (due.empty()) co_return;
  // The lock is taken only when something is due, so quiet ticks never wait for it.
  auto held = co_await lock();
  // Now and then Janus is asked which tokens are in use, for the tokens whose use this
  // process cannot know (read back after a restart, or used through another backend).
  std::optional<std::unordered_set<std::string>> live;
  if (scan) live = co_await live_tokens();
  for (const auto& token : due) co_await retire_token(token, live ? &*live : nullptr);
}

asio::awaitable<void> CallService::sweep_rooms() {
  std::set<std::string> rooms;
  std::map<std::string, int> people;
  // AudioBridge's list request, authorised by the admin secret sent as admin_key.
  json list_rooms = {{"request", "list"}, {"admin_key", settings_.media.admin_secret}};
  auto listed = co_await janus_.audiobridge(std::move(list_rooms));
  // Without Janus's list, rooms cannot be compared, so the sweep waits for the next one.
  if (!listed.ok()) co_return;  // Janus is down: nothing to compare with
  for (const auto& r : listed.data.value("list", json::array())) {
    if (!r.is_object() || !r.contains("room") || !r["room"].is_string()) continue;
    auto room = r["room"].get<std::string>();
    people[room] = r.value("num_participants", 0);
    rooms.insert(room);
  }
  auto open = co_await pool_.as_role(db::Role::service_role, "{}", [](db::Connection& c) {
    std::vector<std::string> out;
    auto r = c.exec(
        "select distinct conversation_id::text as id from public.call_participants where left_at "
        "is null");
    for (int i = 0; i < r.rows(); ++i) out.push_back(r.text(i, "id"));
    return out;
  });
  if (!open) co_return;
  // Rooms with open rows are swept too, even when Janus no longer has them, so reconcile can close
  // those rows.
  rooms.insert(open->begin(), open->end());

  std::unordered_set<std::string> still_empty;
  const auto now = now_seconds();
  for (const auto& room : rooms) {
    if (!functions::is_uuid(room)) continue;
    // The lock is taken per room, so token issues and events can run between rooms of a long
    // sweep.
    auto held = co_await lock();
    // Members who are no more (a notice lost while Janus or the listener was away) go.
    std::vector<RoomParticipant> present;
    auto here = co_await janus_.participants(room, present);
    if (here.ok() && !present.empty()) {
      auto members = co_await pool_.as_role(db::Role::service_role, "{}", [&](db::Connection& c) {
        std::unordered_set<std::string> out;
        auto r = c.exec(
            "select user_id::text as id from public.conversation_members where conversation_id = "
            "$1::uuid",
            {room});
        for (int i = 0; i < r.rows(); ++i) out.insert(r.text(i, "id"));
        return out;
      });
      if (members) {
        for (const auto& p : present) {
          // Participants whose user is not among the conversation's members are kicked.
          if (!members->contains(std::string(participant_user(p.id))))
            co_await janus_.kick(room, p.id);
        }
      }
    }
    co_await reconcile(room);
    // A room nobody used for two sweeps, with no token that may still open it, is closed.
    if (here.ok() && present.empty() && people.contains(room)) {
      bool awaited = false;
      for (const auto& [token, t] : tokens_) {
        // A token unexpired within the leeway may still be used to join, so the room stays open.
        if (t.claims.room == room && t.claims.expires + kLeewaySeconds >= now) awaited = true;
      }
      if (awaited) continue;
      // First found empty, a room is remembered; found empty again on the next room sweep, it is
      // destroyed.
      if (empty_rooms_.contains(room)) {
        co_await janus_.destroy(room);
      } else {
        still_empty.insert(room);
      }
    }
  }
  // Rooms that had people, or that were destroyed, drop out of the set here.
  empty_rooms_ = std::move(still_empty);
}

asio::awaitable<void> CallService::sweep_loop() {
  asio::steady_timer timer(io_);
  for (int tick = 0; !stopping_; ++tick) {
    // A successful sync resets tick to 0, so this same pass also sweeps rooms and scans live
    // tokens.
    if (!synced_ && co_await sync()) tick = 0;  // a room sweep right after reading the state
    co_await sweep_tokens(tick % kTicksPerRoomSweep == 0);
    if (synced_ && tick % kTicksPerRoomSweep == 0) co_await sweep_rooms();
    timer.expires_after(kTick);
    boost::system::error_code ignored;
    co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
  }
}

// ── The database listener ────────────────────────────────────────────────────────────────

void CallService::listen_loop() {
  while (!stopping_) {
    {
      // A new connection each round, so a lost connection is simply replaced.
      db::Connection conn(settings_.database_url);
      if (conn.ok()) {
        listen_once(conn);
      } else {
        log::warn("media", "cannot reach the database to follow membership: " + conn.failure());
      }
    }
    // Notices may have been missed: the next sweep compares rooms with members.
    asio::post(io_, [this] { synced_ = false; });
    // Two seconds before reconnecting, in 50 ms steps so the destructor waits little.
    for (int i = 0; i < 40 && !stopping_; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

bool CallService::listen_once(db::Connection& conn) {
  try {
    conn.exec("set application_name = 'tessivo-media'");
    conn.exec("listen tessivo_media");
    PGconn* pg = conn.native();
    const int fd = PQsocket(pg);
    while (!stopping_) {
      pollfd p{fd, POLLIN, 0};
      // A 250 ms wait lets stopping_ be seen within a quarter of a second.
      int r = ::poll(&p, 1, 250);
      // An interrupted poll is retried; any other poll error ends the round.
      if (r < 0 && errno != EINTR) return false;
      if (r > 0 && !PQconsumeInput(pg)) {
        log::warn("media", "lost the database while following membership");
        return false;
      }
      while (PGnotify* n = PQnotifies(pg)) {
        // The payload is copied before PQfreemem releases the notice.
        std::string text = n->extra;
        bool ours = std::string_view(n->relname) == kChannel;
        PQfreemem(n);
        // Each notice becomes its own coroutine on io_; it takes the lock before it changes
        // anything.
        if (ours) asio::co_spawn(io_, on_notice(std::move(text)), asio::detached);
      }
    }
    return true;
  } catch (const db::QueryError& e) {
    log::warn("media", "following membership: " + e.error().message);
    return false;
  }
}

}  // namespace tessivo::media
