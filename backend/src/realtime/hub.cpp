/*
 * Fans realtime events out to the channels of this process's sessions and relays client broadcasts
 * to other nodes through the database. start runs once and sets the executor, the fan-out strand,
 * presence and the listener. Each event handler gathers Delivery entries while walking registry_,
 * then deliver posts them as one batch onto the strand, where each frame is queued on its session.
 * broadcast delivers locally first, then stores the event with realtime.relay; on_broadcast
 * ignores notifications whose origin is this node. close_channel, used when the stream is lost and
 * when members are removed, sends any notices and a close frame, then drops presence.
 */
#include "realtime/hub.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "db/pool.h"
#include "realtime/session.h"
#include "settings/settings.h"
#include "util/log.h"

namespace tessivo::realtime {

namespace asio = boost::asio;
using nlohmann::json;
using Clock = std::chrono::steady_clock;

namespace {

// The payload of a postgres_changes event: the ids of the bindings it matches and the
// event's data as the database wrote it.
std::string change_payload(const std::vector<std::int64_t>& ids, std::string_view data) {
  // The JSON is built by hand: ids are integers and data is inserted unparsed, so it must already
  // be JSON. ids {3,7} with data {"a":1} give {"ids":[3,7],"data":{"a":1}}.
  std::string payload = "{\"ids\":[";
  for (std::size_t i = 0; i < ids.size(); ++i) {
    if (i) payload += ',';
    payload += std::to_string(ids[i]);
  }
  payload += "],\"data\":";
  payload += data;
  payload += '}';
  return payload;
}

}  // namespace

Hub::Hub(const Settings& settings, db::Pool& pool, Limits limits)
    : settings_(settings),
      pool_(pool),
      limits_(limits),
      node_name_(random_ref()),
      presence_(std::make_shared<Presence>(pool, registry_, listener_)),
      listener_(settings, *this) {}

Hub::~Hub() = default;

void Hub::start(asio::any_io_executor executor) {
  // call_once makes a second start a no-op, and its executor is ignored.
  std::call_once(started_, [&] {
    executor_ = std::move(executor);
    // Until this strand exists, deliver hands frames over inline on the caller's thread.
    fanout_.emplace(asio::make_strand(executor_));
    presence_->start(executor_);
    listener_.start();
  });
}

// Polls every 20 ms until ready or the deadline. A zero timeout returns ready() without waiting,
// and the last wait may overrun the deadline by up to 20 ms. Timer errors are ignored.
asio::awaitable<bool> Hub::wait_ready(std::chrono::milliseconds timeout) {
  if (ready()) co_return true;
  asio::steady_timer timer(co_await asio::this_coro::executor);
  auto deadline = Clock::now() + timeout;
  while (!ready() && Clock::now() < deadline) {
    timer.expires_after(std::chrono::milliseconds(20));
    boost::system::error_code ec;
    co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
  }
  co_return ready();
}

// Three outcomes: true or false, or nullopt when the database could not answer. The service role
// always passes, and any other role without an authenticated user id fails without a query.
asio::awaitable<std::optional<bool>> Hub::may_join(const std::string& sub_topic,
                                                   const Identity& who) {
  if (who.role == db::Role::service_role) co_return true;
  if (who.role != db::Role::authenticated || who.user_id.empty()) co_return false;
  // Compares with "t" because the boolean comes back in Postgres text form.
  auto outcome = co_await pool_.as_role(db::Role::service_role, "{}", [&](db::Connection& c) {
    return c.exec("select realtime.may_join($1, $2::uuid)", {sub_topic, who.user_id})
               .text(0, "may_join") == "t";
  });
  if (!outcome) {
    // A token whose subject is not a user id is no member of anything.
    if (outcome.error().kind == db::Error::Kind::query) co_return false;
    // Other failures, such as a lost connection, give nullopt, so the caller can tell an outage
    // from a refusal.
    co_return std::nullopt;
  }
  co_return *outcome;
}

void Hub::deliver_local(const std::string& key, const std::string& event,
                        const std::string& payload, bool payload_is_json, const Channel* sender) {
  // One frame per spelling of the topic and serializer version, shared by its sockets.
  struct Cached {
    Vsn vsn;
    std::string topic;
    std::shared_ptr<const std::string> frame;
  };
  std::vector<Cached> frames;
  // The reserved capacity is also the limit checked below: a channel that would need one more
  // spelling gets no frame.
  frames.reserve(4);
  std::vector<Delivery> deliveries;
  // The JSON broadcast body is built once for all channels. Binary frames are encoded from the raw
  // payload per spelling.
  const std::string body = payload_is_json ? broadcast_payload(event, payload) : std::string();
  registry_.for_topic(key, [&](const std::shared_ptr<Channel>& ch) {
    // A null sender, as from on_broadcast, matches no channel, so nobody is skipped.
    if (ch.get() == sender && !ch->broadcast_self) return;
    // Non-JSON payloads go only to v2-serializer channels, the only ones that get binary frames.
    if (!payload_is_json && ch->vsn != Vsn::v2) return;
    auto session = ch->session.lock();
    if (!session) return;
    auto cached = std::find_if(frames.begin(), frames.end(), [&](const Cached& f) {
      return f.vsn == ch->vsn && f.topic == ch->topic;
    });
    if (cached == frames.end()) {
      if (frames.size() == frames.capacity()) return;  // more than four spellings of one topic
      std::shared_ptr<const std::string> frame;
      if (payload_is_json) {
        frame = std::make_shared<const std::string>(
            encode(ch->vsn, std::nullopt, std::nullopt, ch->topic_json, "broadcast", body));
      } else {
        auto binary = encode_binary_broadcast(ch->topic, event, payload, false);
        // When binary encoding fails, nothing is cached, so the next channel with the same
        // spelling tries again.
        if (!binary) return;
        frame = std::make_shared<const std::string>(std::move(*binary));
      }
      frames.push_back({ch->vsn, ch->topic, std::move(frame)});
      cached = frames.end() - 1;
    }
    // Every channel with the same spelling shares one frame. The flag marks binary frames, which
    // are exactly the non-JSON ones.
    deliveries.push_back({std::move(session), cached->frame, !payload_is_json});
  });
  deliver(std::move(deliveries));
}

void Hub::broadcast(bool is_private, const std::string& sub_topic, const std::string& event,
                    const std::string& payload, bool payload_is_json, const Channel* sender) {
  // Local subscribers get the event before, and whether or not, the relay succeeds.
  deliver_local(Registry::topic_key(is_private, sub_topic), event, payload, payload_is_json,
                sender);
  // Relays only JSON payloads, only while the listener reports peers, and only after start has set
  // executor_.
  if (!payload_is_json || listener_.peers() <= 0 || !executor_) return;
  asio::co_spawn(
      executor_,
      [self = shared_from_this(), is_private, sub_topic, event,
       payload]() -> asio::awaitable<void> {
        auto outcome =
            co_await self->pool_.as_role(db::Role::service_role, "{}", [&](db::Connection& c) {
              // node_name_ goes first; on_broadcast drops notifications whose origin equals
              // node_name_, which keeps this node from delivering its own event twice.
              c.exec("select realtime.relay($1, $2, $3, $4, $5::jsonb)",
                     {self->node_name_, sub_topic, event, is_private ? "true" : "false", payload});
            });
        // A failed relay is only logged and never retried; local delivery has already happened.
        if (!outcome) {
          log::warn("realtime", "relaying a broadcast failed: " + outcome.error().message);
        }
      },
      asio::detached);
}

void Hub::close_channel(const std::shared_ptr<Channel>& channel, const std::vector<Notice>& notices,
                        std::string_view close_event) {
  // Removed from the registry first, so later fan-outs no longer reach it. The returned ref is
  // used below to untrack its presence.
  auto ref = registry_.remove(channel);
  if (auto session = channel->session.lock()) {
    std::vector<Delivery> deliveries;
    // Notices are queued before the close frame, so the client learns why before the channel
    // closes. The close frame carries join_ref in both ref fields.
    for (const auto& [event, payload] : notices) {
      deliveries.push_back({session, std::make_shared<const std::string>(
                                         encode(channel->vsn, std::nullopt, std::nullopt,
                                                channel->topic_json, event, payload))});
    }
    deliveries.push_back({session, std::make_shared<const std::string>(
                                       encode(channel->vsn, channel->join_ref, channel->join_ref,
                                              channel->topic_json, close_event, "{}"))});
    deliver(std::move(deliveries));
    session->forget(channel);
  }
  // Presence is untracked even when the session is gone and no frames were sent.
  if (ref) presence_->untrack_refs({*ref});
}

void Hub::deliver(std::vector<Delivery> deliveries) {
  if (deliveries.empty()) return;
  // The batch moves into the lambda, which then owns the frames and sessions until it runs on the
  // strand.
  auto hand_over = [deliveries = std::move(deliveries)]() {
    for (const auto& d : deliveries) d.session->enqueue(d.frame, d.binary);
  };
  if (fanout_) {
    asio::post(*fanout_, std::move(hand_over));
  } else {
    hand_over();
  }
}

// ── What the listener reports ───────────────────────────────────────────────────────────

void Hub::on_stream_lost() {
  // Every channel gets phx_error, which the log describes as a request to rejoin.
  auto all = registry_.all();
  if (!all.empty()) {
    log::warn("realtime",
              "change stream lost: " + std::to_string(all.size()) + " channels told to rejoin");
  }
  for (const auto& ch : all) close_channel(ch, {}, "phx_error");
}

void Hub::on_change(const Notification& change, const std::unordered_set<std::string>& members) {
  // Parsed at most once per change, and only when some channel has a binding with a row filter.
  // record() is null when the event has no "record" field.
  std::optional<json> parsed;  // the event, read only when a row filter needs a column
  auto record = [&]() -> const json* {
    if (!parsed) parsed = json::parse(change.body);
    auto it = parsed->find("record");
    return it != parsed->end() ? &*it : nullptr;
  };
  std::vector<Delivery> deliveries;
  registry_.for_change_followers(members, [&](const std::shared_ptr<Channel>& ch) {
    bool filtered = std::any_of(ch->bindings.begin(), ch->bindings.end(),
                                [](const Binding& b) { return !b.filter_column.empty(); });
    auto ids =
        matching_bindings(ch->bindings, change.table, change.type, filtered ? record() : nullptr);
    if (ids.empty()) return;
    auto session = ch->session.lock();
    if (!session) return;
    deliveries.push_back(
        {std::move(session), std::make_shared<const std::string>(
                                 encode(ch->vsn, std::nullopt, std::nullopt, ch->topic_json,
                                        "postgres_changes", change_payload(ids, change.body)))});
  });
  deliver(std::move(deliveries));
}

void Hub::on_member_removed(const Notification& removal) {
  // Everyone on the conversation's topic hears who was removed (only the server says so);
  // the removed member leaves the topic at once, and a deleted conversation's topic closes
  // for everyone. Those who leave learn why first, in the broadcast their client knows.
  std::vector<std::shared_ptr<Channel>> dropped, told;
  registry_.for_topic(Registry::topic_key(true, "conversation:" + removal.conversation),
                      [&](const std::shared_ptr<Channel>& ch) {
                        // A deleted conversation closes every channel on the topic. Otherwise only
                        // channels of the removed user leave, every one of them on this node.
                        bool leaves = removal.conversation_gone || ch->who.user_id == removal.user;
                        (leaves ? dropped : told).push_back(ch);
                      });
  // Removing user X sends the others a "member-removed" broadcast with {"memberId":"X"}. X's
  // channels get the same notice through close_channel just before their close frame.
  Notice notice =
      removal.conversation_gone
          ? Notice{"broadcast", broadcast_payload("channel-deleted", "{}")}
          : Notice{"broadcast",
                   broadcast_payload("member-removed", json{{"memberId", removal.user}}.dump())};
  std::vector<Delivery> deliveries;
  for (const auto& ch : told) {
    if (auto session = ch->session.lock()) {
      deliveries.push_back({std::move(session), std::make_shared<const std::string>(encode(
                                                    ch->vsn, std::nullopt, std::nullopt,
                                                    ch->topic_json, notice.first, notice.second))});
    }
  }
  deliver(std::move(deliveries));
  for (const auto& ch : dropped) close_channel(ch, {notice});
}

void Hub::on_broadcast(const Notification& broadcast) {
  // A broadcast sent from this node was already delivered locally in broadcast, so its relayed
  // copy is dropped.
  if (broadcast.origin == node_name_) return;
  deliver_local(Registry::topic_key(broadcast.is_private, broadcast.topic), broadcast.event,
                broadcast.body, true, nullptr);
}

void Hub::on_presence(const Notification& diff) {
  std::vector<Delivery> deliveries;
  registry_.for_topic(
      Registry::topic_key(diff.is_private, diff.topic), [&](const std::shared_ptr<Channel>& ch) {
        // Only channels that enabled presence receive presence_diff. The diff body is forwarded as
        // the database wrote it.
        if (!ch->presence_enabled) return;
        if (auto session = ch->session.lock()) {
          deliveries.push_back(
              {std::move(session), std::make_shared<const std::string>(
                                       encode(ch->vsn, std::nullopt, std::nullopt, ch->topic_json,
                                              "presence_diff", diff.body))});
        }
      });
  deliver(std::move(deliveries));
}

}  // namespace tessivo::realtime
