/*
 * Runs one WebSocket connection that speaks Phoenix channels. run reads each message, rate-limits
 * it with a token bucket, parses it and passes it to handle, which routes heartbeats, joins,
 * leaves, broadcasts, presence events and token refreshes. Two side coroutines close channels
 * whose tokens expire and close the socket when it has no channels. Outgoing frames go through
 * enqueue into a bounded queue under out_mutex_, and write_next drains it one write at a time on
 * the socket's executor. When reading ends, every channel leaves the hub, its presence refs are
 * untracked, the queue is closed and the socket is closed.
 */
#include "realtime/session.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket.hpp>

#include "auth/caller.h"
#include "settings/settings.h"
#include "util/crypto.h"
#include "util/log.h"

namespace tessivo::realtime {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using nlohmann::json;

namespace {

// Wall-clock seconds since the epoch, on the same scale as a token's exp claim.
std::int64_t unix_now() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

Identity identity_of(const auth::Caller& caller) {
  Identity who;
  who.role = caller.role;
  who.user_id = caller.user_id;
  // Only a numeric exp claim is taken. Without one, exp stays 0, which the expiry loop treats as
  // never expiring.
  if (auto exp = caller.claims.find("exp"); exp != caller.claims.end() && exp->is_number()) {
    who.exp = exp->get<std::int64_t>();
  }
  return who;
}

// Why a token was refused, in the words realtime-js users see from the hosted service.
std::string token_problem(const auth::CallerResult& result) {
  if (result.problem == auth::JwtStatus::expired) return "Token has expired";
  // The problem is checked only for expiry; any other refusal is reported with the resolver's
  // message.
  return "Invalid token: " + result.message;
}

json system_notice(std::string_view status, std::string_view message, std::string_view channel,
                   std::string_view extension = "system") {
  return json{
      {"extension", extension}, {"status", status}, {"message", message}, {"channel", channel}};
}

// Formats 16 random bytes (32 hex characters) in 8-4-4-4-12 groups, the shape of a UUID.
std::string new_presence_key() {
  std::string hex = crypto::to_hex(crypto::random_bytes(16));
  return hex.substr(0, 8) + "-" + hex.substr(8, 4) + "-" + hex.substr(12, 4) + "-" +
         hex.substr(16, 4) + "-" + hex.substr(20);
}

// The largest serialized presence meta that track accepts, 8 KiB.
constexpr std::size_t kMaxPresenceMeta = 8 * 1024;

}  // namespace

// The rate-limit bucket starts full at the burst size.
Session::Session(Stream ws, Vsn vsn, std::shared_ptr<Hub> hub)
    : ws_(std::move(ws)),
      vsn_(vsn),
      hub_(std::move(hub)),
      expiry_timer_(ws_.get_executor()),
      lonely_timer_(ws_.get_executor()),
      tokens_(hub_->limits().burst),
      refilled_(std::chrono::steady_clock::now()) {}

asio::awaitable<void> Session::run() {
  auto self = shared_from_this();
  const Limits& limits = hub_->limits();
  // The handshake has 10 seconds. Idle sockets get keep-alive pings and are closed after
  // limits.idle_timeout. Larger messages make the read fail, which ends the session. Each outgoing
  // message goes out as a single frame.
  websocket::stream_base::timeout timeouts{};
  timeouts.handshake_timeout = std::chrono::seconds(10);
  timeouts.idle_timeout = limits.idle_timeout;
  timeouts.keep_alive_pings = true;
  ws_.set_option(timeouts);
  ws_.read_message_max(limits.max_frame_bytes);
  ws_.auto_fragment(false);

  // Each side loop holds its own reference to the session and ends only once open_ is false and
  // its timer has been cancelled.
  asio::co_spawn(
      ws_.get_executor(), [self]() { return self->expiry_loop(); }, asio::detached);
  asio::co_spawn(
      ws_.get_executor(), [self]() { return self->lonely_loop(); }, asio::detached);

  beast::flat_buffer buffer;
  for (;;) {
    boost::system::error_code ec;
    // The buffer is emptied before each read, so the data view covers exactly one message.
    buffer.clear();
    co_await ws_.async_read(buffer, asio::redirect_error(asio::use_awaitable, ec));
    // Any read error ends the session, including a close from the peer, a timeout or abort closing
    // the socket.
    if (ec) break;
    std::string_view data(static_cast<const char*>(buffer.data().data()), buffer.size());
    // Taken right after the read, before another read can change it.
    const bool text = ws_.got_text();
    // Rate-limited messages are not parsed and are answered on the "phoenix" topic. More than 1000
    // refusals in a row close the socket.
    if (!take_token()) {
      if (++refused_in_row_ > 1000) {
        log::warn("realtime", "a socket kept flooding past the rate limit and was disconnected");
        break;
      }
      reply_error(std::nullopt, std::nullopt, "phoenix",
                  "rate limit exceeded: too many messages per second");
      continue;
    }
    refused_in_row_ = 0;
    // Binary frames are parsed the same way whatever the vsn.
    ParseOutcome parsed = text ? parse_text(data, vsn_) : parse_binary(data);
    if (!parsed.message) {
      // A message that fails to parse is answered with whatever ref and topic could still be read
      // from it, or on "phoenix" when no topic was found.
      reply_error(std::nullopt, parsed.ref, parsed.topic.empty() ? "phoenix" : parsed.topic,
                  parsed.error);
      continue;
    }
    try {
      co_await handle(*parsed.message);
    } catch (const json::exception& e) {
      // A payload of an unexpected shape somewhere deep: refuse the message, keep the socket.
      reply_error(parsed.message->join_ref, parsed.message->ref, parsed.message->topic,
                  std::string("malformed message: ") + e.what());
    }
  }

  // open_ must be false before the timers are cancelled, so that both loops see it when they wake
  // and exit.
  open_ = false;
  expiry_timer_.cancel();
  lonely_timer_.cancel();
  std::vector<std::string> refs;
  for (auto& [topic, channel] : channels_) {
    // The hub returns each channel's presence ref, and all the refs are untracked in one call
    // after the loop.
    if (auto ref = hub_->remove(channel)) refs.push_back(*ref);
  }
  channels_.clear();
  hub_->presence().untrack_refs(std::move(refs));
  {
    std::lock_guard lock(out_mutex_);
    // Once closed_ is set under the lock, later enqueue calls drop their frames and any write
    // chain stops at its next step.
    closed_ = true;
    out_.clear();
    out_bytes_ = 0;
  }
  boost::system::error_code ignored;
  // Closing the socket also makes any write still in flight fail.
  beast::get_lowest_layer(ws_).socket().close(ignored);
}

// Refills the bucket by elapsed seconds times the rate, capped at burst. Example: with burst 10
// and 5 per second, holding 0.4 tokens after 0.2 s gives 1.4, the message passes, and 0.4 tokens
// remain.
bool Session::take_token() {
  const Limits& limits = hub_->limits();
  auto now = std::chrono::steady_clock::now();
  double elapsed = std::chrono::duration<double>(now - refilled_).count();
  refilled_ = now;
  tokens_ = std::min(limits.burst, tokens_ + elapsed * limits.messages_per_second);
  if (tokens_ < 1) return false;
  tokens_ -= 1;
  return true;
}

// State is kept under out_mutex_ and the socket work is posted to the socket's executor, so this
// can be called from code that is not running on that executor.
void Session::enqueue(std::shared_ptr<const std::string> frame, bool binary) {
  bool start = false, overflow = false;
  {
    std::lock_guard lock(out_mutex_);
    if (closed_) return;
    const Limits& limits = hub_->limits();
    // A queue that is full by count, or that this frame would push over the byte limit, drops all
    // its frames and closes the socket instead of growing.
    if (out_.size() >= limits.max_queued_frames ||
        out_bytes_ + frame->size() > limits.max_queued_bytes) {
      closed_ = true;
      overflow = true;
      out_.clear();
      out_bytes_ = 0;
    } else {
      out_bytes_ += frame->size();
      out_.push_back({std::move(frame), binary});
      // writing_ makes sure only one write chain runs at a time; only the call that finds it unset
      // starts write_next.
      if (!writing_) writing_ = start = true;
    }
  }
  if (overflow) {
    log::warn("realtime", "a socket could not keep up with its messages and was disconnected");
    asio::post(ws_.get_executor(), [self = shared_from_this()] { self->abort(); });
  } else if (start) {
    asio::post(ws_.get_executor(), [self = shared_from_this()] { self->write_next(); });
  }
}

// Writes the front frame and, when that write completes, calls itself again for the next one. The
// chain stops and clears writing_ when the queue is empty or closed.
void Session::write_next() {
  Outgoing next;
  {
    std::lock_guard lock(out_mutex_);
    if (out_.empty() || closed_) {
      writing_ = false;
      return;
    }
    next = std::move(out_.front());
    out_.pop_front();
    out_bytes_ -= next.data->size();
  }
  // The frame type is set before each write, because text and binary frames can be mixed in one
  // queue.
  ws_.text(!next.binary);
  // The shared frame is captured in the completion handler, so its buffer stays alive until the
  // write has finished.
  auto data = next.data;
  ws_.async_write(asio::buffer(*data),
                  [self = shared_from_this(), data](boost::system::error_code ec, std::size_t) {
                    if (ec) {
                      std::lock_guard lock(self->out_mutex_);
                      self->closed_ = true;
                      self->writing_ = false;
                      self->out_.clear();
                      self->out_bytes_ = 0;
                      return;
                    }
                    self->write_next();
                  });
}

// Closes only the TCP socket. The pending read in run then fails, and run does the cleanup.
void Session::abort() {
  boost::system::error_code ignored;
  beast::get_lowest_layer(ws_).socket().close(ignored);
}

// Posted to the socket's executor, so channels_ is only changed there. The entry is erased only if
// it is still this same channel, because a rejoin may have replaced it.
void Session::forget(const std::shared_ptr<Channel>& channel) {
  asio::post(ws_.get_executor(), [self = shared_from_this(), channel] {
    auto it = self->channels_.find(channel->topic);
    if (it != self->channels_.end() && it->second == channel) self->channels_.erase(it);
    // Cancelling wakes lonely_loop with an error, and the loop then waits the full timeout again.
    if (self->channels_.empty()) self->lonely_timer_.cancel();  // the wait starts now
  });
}

void Session::reply(const Inbound& message, bool ok, const json& response) {
  // Every reply is a phx_reply that echoes the message's join_ref, ref and topic.
  json payload{{"status", ok ? "ok" : "error"}, {"response", response}};
  enqueue(encode(vsn_, message.join_ref, message.ref, json_string(message.topic), "phx_reply",
                 payload.dump(-1, ' ', false, json::error_handler_t::replace)));
}

void Session::reply_error(const std::optional<std::string>& join_ref,
                          const std::optional<std::string>& ref, std::string_view topic,
                          std::string_view reason) {
  json payload{{"status", "error"}, {"response", {{"reason", reason}}}};
  enqueue(encode(vsn_, join_ref, ref, json_string(topic), "phx_reply",
                 payload.dump(-1, ' ', false, json::error_handler_t::replace)));
}

asio::awaitable<void> Session::handle(Inbound& message) {
  // The "phoenix" topic answers only heartbeats.
  if (message.topic == "phoenix") {
    if (message.event == "heartbeat") {
      reply(message, true, json::object());
    } else {
      reply(message, false, {{"reason", "unknown event"}});
    }
    co_return;
  }
  // A join is handled before the channel lookup, because the topic is usually not joined yet.
  if (message.event == "phx_join") {
    co_await join(message);
    co_return;
  }
  auto it = channels_.find(message.topic);
  // A join_ref that differs from the channel's belongs to an earlier join of the topic and is
  // refused.
  if (it == channels_.end() || (message.join_ref && *message.join_ref != it->second->join_ref)) {
    reply(message, false, {{"reason", "unmatched topic"}});
    co_return;
  }
  auto channel = it->second;
  if (message.event == "phx_leave") {
    leave(message, channel);
  } else if (message.event == "broadcast") {
    client_broadcast(message, channel);
  } else if (message.event == "presence") {
    co_await presence(message, channel);
  } else if (message.event == "access_token") {
    co_await access_token(message, channel);
  } else {
    reply(message, false, {{"reason", "unknown event"}});
  }
}

asio::awaitable<void> Session::join(Inbound& message) {
  const Limits& limits = hub_->limits();
  // A rejoin of a topic that is already joined does not count against the channel limit.
  if (channels_.size() >= limits.max_channels && !channels_.count(message.topic)) {
    reply(message, false, {{"reason", "too many channels on one connection"}});
    co_return;
  }
  // A join without a join_ref uses its own ref as one.
  if (!message.join_ref) message.join_ref = message.ref;
  auto config = parse_join_config(message.payload, limits.max_bindings);
  if (!config) {
    reply(message, false, {{"reason", config.error()}});
    co_return;
  }
  auto channel = make_channel(message, *config);
  if (!channel) {
    reply(message, false, {{"reason", "malformed topic: a conversation topic names a UUID"}});
    co_return;
  }

  // Who the channel acts for: the access token sent with the join, or the publishable key.
  Identity who;
  if (config->access_token) {
    auto caller = auth::caller_from_token(*config->access_token, hub_->settings());
    if (!caller.caller) {
      reply(message, false, {{"reason", token_problem(caller)}});
      co_return;
    }
    who = identity_of(*caller.caller);
  }
  // admission can suspend, and so can token checking by the database, so the socket may have
  // closed by the time it returns.
  if (auto refusal = co_await admission(*channel, who)) {
    reply(message, false, {{"reason", *refusal}});
    co_return;
  }
  // run's cleanup has already emptied channels_, so a channel added now would stay in the hub with
  // nobody to remove it.
  if (!open_) co_return;

  // A second join of the same topic replaces the first (the client rejoins after an error).
  if (auto old = channels_.find(message.topic); old != channels_.end()) {
    // The old channel leaves the hub and its presence is untracked before the new one takes its
    // place.
    if (auto ref = hub_->remove(old->second)) hub_->presence().untrack_refs({*ref});
    channels_.erase(old);
  }
  // On a conversation's topic a presence is its user's, whatever the client asked for.
  if (is_conversation_topic(channel->sub_topic)) channel->presence_key = who.user_id;
  // The channel goes into the session's map first and then into the hub.
  channel->who = std::move(who);
  channels_[channel->topic] = channel;
  hub_->add(channel);
  // Cancelling makes the expiry loop recompute its deadline with the new channel, and makes the
  // lonely loop restart its wait now that a channel exists.
  expiry_timer_.cancel();  // the loop looks at the new channel's expiry
  lonely_timer_.cancel();
  // Checked again after the channel is registered and before it is welcomed, so a refusal here
  // removes a channel that has not yet been told it joined.
  if (!co_await still_admitted(channel)) {
    reply(
        message, false,
        {{"reason", "Unauthorized: You do not have permissions to read from this Channel topic: " +
                        channel->sub_topic}});
    co_return;
  }
  co_await welcome(message, *channel);
}

// A membership that ended between the check and the registration was not seen by the
// registry: ask once more now that removals reach the channel. If it has ended, the
// channel is taken back and the join is refused (false).
asio::awaitable<bool> Session::still_admitted(const std::shared_ptr<Channel>& channel) {
  // Public topics always pass. An unknown answer (value_or(true)) counts as admitted, since
  // admission has just allowed the join.
  if (!channel->is_private) co_return true;
  auto allowed = co_await hub_->may_join(channel->sub_topic, channel->who);
  if (allowed.value_or(true)) co_return true;
  if (auto ref = hub_->remove(channel)) hub_->presence().untrack_refs({*ref});
  if (auto it = channels_.find(channel->topic); it != channels_.end() && it->second == channel) {
    channels_.erase(it);
  }
  co_return false;
}

// The "realtime:" prefix is optional in the client's topic. A topic that canonical_topic rejects
// gives nullptr, and the join is refused.
std::shared_ptr<Channel> Session::make_channel(const Inbound& message, JoinConfig& config) {
  constexpr std::string_view prefix = "realtime:";
  std::string_view named = message.topic;
  if (named.starts_with(prefix)) named.remove_prefix(prefix.size());
  auto sub_topic = canonical_topic(named);
  if (!sub_topic) return nullptr;
  auto channel = std::make_shared<Channel>();
  channel->session = weak_from_this();
  channel->vsn = vsn_;
  channel->topic = message.topic;
  channel->sub_topic = std::move(*sub_topic);
  channel->topic_json = json_string(message.topic);
  channel->join_ref = message.join_ref.value_or("");
  channel->is_private = config.is_private;
  channel->broadcast_self = config.broadcast_self;
  channel->broadcast_ack = config.broadcast_ack;
  channel->presence_enabled = config.presence_enabled;
  // When the client gives no presence key, a random UUID-shaped one is used.
  channel->presence_key =
      config.presence_key.empty() ? new_presence_key() : std::move(config.presence_key);
  channel->bindings = std::move(config.bindings);
  return channel;
}

// Why `who` may not join the channel's topic, or nullopt when it may.
asio::awaitable<std::optional<std::string>> Session::admission(const Channel& channel,
                                                               const Identity& who) {
  // The checks run in order: a public conversation topic is refused, a private topic needs
  // may_join, and then the hub must become ready within 5 seconds.
  if (!channel.is_private && is_conversation_topic(channel.sub_topic)) {
    co_return "Unauthorized: conversation topics are private channels";
  }
  if (channel.is_private) {
    auto allowed = co_await hub_->may_join(channel.sub_topic, who);
    // An empty result means the check itself failed, so the client is told to retry instead of
    // being told it is unauthorized.
    if (!allowed) co_return "Realtime could not check access to this channel; try again";
    if (!*allowed) {
      co_return "Unauthorized: You do not have permissions to read from this Channel topic: " +
          channel.sub_topic;
    }
  }
  if (!co_await hub_->wait_ready(std::chrono::seconds(5))) {
    co_return "Realtime is not connected to the database yet; try again";
  }
  co_return std::nullopt;
}

// The join's reply with the bindings' ids, then what a joined channel is told first.
asio::awaitable<void> Session::welcome(const Inbound& message, const Channel& channel) {
  // The join reply echoes each binding's echo value in binding order. A system notice follows only
  // when there are bindings, and presence_state only when presence is enabled.
  json changes_echo = json::array();
  for (const auto& binding : channel.bindings) changes_echo.push_back(binding.echo);
  reply(message, true, {{"postgres_changes", changes_echo}});
  if (!channel.bindings.empty()) {
    enqueue(encode(
        vsn_, std::nullopt, std::nullopt, channel.topic_json, "system",
        system_notice("ok", "Subscribed to PostgreSQL", channel.sub_topic, "postgres_changes")
            .dump()));
  }
  if (channel.presence_enabled) {
    std::string state = co_await hub_->presence().state(channel);
    enqueue(encode(vsn_, std::nullopt, std::nullopt, channel.topic_json, "presence_state", state));
  }
}

void Session::leave(Inbound& message, const std::shared_ptr<Channel>& channel) {
  // The channel is taken out of the hub before the reply, and its presence is untracked after it.
  auto ref = hub_->remove(channel);
  channels_.erase(channel->topic);
  if (channels_.empty()) lonely_timer_.cancel();  // the wait starts now
  reply(message, true, json::object());
  if (ref) hub_->presence().untrack_refs({*ref});
}

void Session::client_broadcast(Inbound& message, const std::shared_ptr<Channel>& channel) {
  std::string event, payload;
  bool is_json = true;
  // A binary broadcast brings its event and payload already split out, and its payload may not be
  // JSON. The JSON form needs a string event and sends "{}" when there is no payload.
  if (message.binary_broadcast) {
    event = std::move(message.user_event);
    payload = std::move(message.user_payload);
    is_json = message.payload_is_json;
  } else {
    const json& p = message.payload;
    auto ev = p.find("event");
    if (ev == p.end() || !ev->is_string()) {
      reply(message, false, {{"reason", "broadcast needs an event name"}});
      return;
    }
    event = ev->get<std::string>();
    auto body = p.find("payload");
    payload = body == p.end() ? "{}" : body->dump(-1, ' ', false, json::error_handler_t::replace);
  }
  // The broadcast rules for the topic and user decide whether it is allowed, and on success return
  // the payload text that is then sent.
  auto allowed =
      realtime::client_broadcast(channel->sub_topic, event, payload, is_json, channel->who.user_id);
  if (!allowed) {
    reply(message, false, {{"reason", allowed.error().reason}});
    return;
  }
  // The sending channel is passed to the hub along with the broadcast.
  hub_->broadcast(channel->is_private, channel->sub_topic, event, *allowed, is_json, channel.get());
  // The client gets an ok reply only when it asked for broadcast acks.
  if (channel->broadcast_ack) reply(message, true, json::object());
}

asio::awaitable<void> Session::presence(Inbound& message, const std::shared_ptr<Channel>& channel) {
  const json& p = message.payload;
  std::string kind = p.value("event", std::string{});
  if (kind == "track") {
    // Anonymous callers may listen on public topics but not show up on them.
    if (channel->who.role != db::Role::authenticated) {
      reply(message, false, {{"reason", "presence needs a signed-in user"}});
      co_return;
    }
    json meta = p.contains("payload") ? p["payload"] : json::object();
    if (!meta.is_object()) {
      reply(message, false, {{"reason", "presence payload must be an object"}});
      co_return;
    }
    // The meta is measured as serialized compact JSON.
    if (meta.dump().size() > kMaxPresenceMeta) {
      reply(message, false, {{"reason", "presence payload too large"}});
      co_return;
    }
    bool ok = co_await hub_->presence().track(channel, meta);
    reply(message, ok,
          ok ? json::object() : json{{"reason", "presence could not be tracked; try again"}});
  } else if (kind == "untrack") {
    bool ok = co_await hub_->presence().untrack(channel);
    reply(message, ok,
          ok ? json::object() : json{{"reason", "presence could not be untracked; try again"}});
  } else {
    reply(message, false, {{"reason", "presence event must be track or untrack"}});
  }
}

asio::awaitable<void> Session::access_token(Inbound& message,
                                            const std::shared_ptr<Channel>& channel) {
  auto token = message.payload.find("access_token");
  // A refresh without a string token is ignored without a reply.
  if (token == message.payload.end() || !token->is_string()) co_return;
  // Takes the channel out of the session's map and has the hub close it with a system error notice
  // that carries the reason.
  auto close_with = [&](const std::string& why) {
    channels_.erase(channel->topic);
    hub_->close_channel(channel,
                        {{"system", system_notice("error", why, channel->sub_topic).dump()}});
  };
  auto caller = auth::caller_from_token(token->get<std::string>(), hub_->settings());
  if (!caller.caller) {
    close_with(token_problem(caller));
    co_return;
  }
  Identity who = identity_of(*caller.caller);
  // A conversation's channel and its presence belong to one user: another user's token
  // closes it, and the client joins again as that user.
  if (is_conversation_topic(channel->sub_topic) && who.user_id != channel->who.user_id) {
    close_with("Unauthorized: the channel belongs to another user; join it again");
    co_return;
  }
  // Access to a private topic is checked again only when the role or user changes. Here an unknown
  // result closes the channel (value_or(false)), unlike the check after a join.
  if (channel->is_private &&
      (who.role != channel->who.role || who.user_id != channel->who.user_id)) {
    auto allowed = co_await hub_->may_join(channel->sub_topic, who);
    if (!allowed.value_or(false)) {
      close_with("Unauthorized: You do not have permissions to read from this Channel topic: " +
                 channel->sub_topic);
      co_return;
    }
  }
  // The identity changes through the hub, and the expiry loop is woken to recompute its deadline
  // from the new exp.
  hub_->set_identity(channel, std::move(who));
  expiry_timer_.cancel();
}

asio::awaitable<void> Session::expiry_loop() {
  auto self = shared_from_this();
  while (open_) {
    std::int64_t next = 0;
    // The deadline is the earliest exp above zero. With none, the wait lasts until something
    // cancels the timer.
    for (const auto& [topic, channel] : channels_) {
      if (channel->who.exp > 0 && (next == 0 || channel->who.exp < next)) next = channel->who.exp;
    }
    if (next == 0) {
      expiry_timer_.expires_at(asio::steady_timer::time_point::max());
    } else {
      // An exp already in the past gives a zero wait. Example: exp 30 seconds from now wakes the
      // loop after 30 seconds.
      expiry_timer_.expires_after(
          std::chrono::seconds(std::max<std::int64_t>(0, next - unix_now())));
    }
    boost::system::error_code ec;
    co_await expiry_timer_.async_wait(asio::redirect_error(asio::use_awaitable, ec));
    // A cancelled wait also goes on to the scan, which usually closes nothing, and the loop then
    // recomputes its deadline.
    if (!open_) break;
    const auto now = unix_now();
    std::vector<std::shared_ptr<Channel>> expired;
    for (const auto& [topic, channel] : channels_) {
      // Expired channels are collected first and erased afterwards, so channels_ is not changed
      // while it is being walked.
      if (channel->who.exp > 0 && channel->who.exp <= now) expired.push_back(channel);
    }
    for (const auto& channel : expired) {
      channels_.erase(channel->topic);
      hub_->close_channel(
          channel,
          {{"system", system_notice("error", "Token has expired", channel->sub_topic).dump()}});
    }
  }
}

// A socket is for channels: one that has kept none for Limits::lonely_timeout (never joined,
// or left them all) is closed, so idle sockets cannot pile up. Joining resets the wait.
asio::awaitable<void> Session::lonely_loop() {
  auto self = shared_from_this();
  while (open_) {
    lonely_timer_.expires_after(hub_->limits().lonely_timeout);
    boost::system::error_code ec;
    // A join, a last leave or a forget cancels the wait, and the loop then starts the full timeout
    // over.
    co_await lonely_timer_.async_wait(asio::redirect_error(asio::use_awaitable, ec));
    if (!open_) break;
    if (ec || !channels_.empty()) continue;  // a join restarted the wait, or channels remain
    log::info("realtime", "a socket without channels was closed");
    // Closing the socket ends run's read loop, and run does the cleanup.
    abort();
    break;
  }
}

}  // namespace tessivo::realtime
