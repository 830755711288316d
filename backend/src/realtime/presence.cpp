/*
 * Keeps presences in the database through the pool, naming each one with this process's listening
 * session taken from the Listener and recording each channel's current ref in the Registry.
 * track() writes a new ref that replaces the channel's earlier one, and untrack() removes the ref
 * that is registered. untrack_refs() removes refs in a detached coroutine on the executor given to
 * start(), and state() reads a topic's full state.
 */
#include "realtime/presence.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include "db/pool.h"
#include "realtime/listener.h"
#include "util/crypto.h"
#include "util/log.h"

namespace tessivo::realtime {

namespace asio = boost::asio;
using nlohmann::json;

std::string random_ref() {
  // Twelve random bytes encode to 16 base64url characters, none of which need quoting in an SQL
  // array literal.
  return crypto::base64url_encode(crypto::random_bytes(12));
}

asio::awaitable<bool> Presence::track(const std::shared_ptr<Channel>& channel, const json& meta) {
  auto [pid, started] = listener_.node();
  // Without a listening session there is no name to attach to the presence, so nothing is written.
  if (pid.empty() || !listener_.ready()) co_return false;
  std::optional<std::string> prev = registry_.presence_ref(*channel);
  std::string ref = random_ref();
  // Invalid UTF-8 in the metadata is replaced rather than making dump throw.
  std::string meta_text = meta.dump(-1, ' ', false, json::error_handler_t::replace);
  auto outcome = co_await pool_.as_role(db::Role::service_role, "{}", [&](db::Connection& c) {
    c.exec(
        "select realtime.presence_track($1, $2, $3, $4, $5, $6::jsonb, $7::integer, "
        "$8::timestamptz)",
        {channel->sub_topic, channel->is_private ? "true" : "false", channel->presence_key, ref,
         prev, meta_text, pid, started});
  });
  if (!outcome) {
    log::warn("realtime", "presence track failed: " + outcome.error().message);
    co_return false;
  }
  // The channel left while the database worked: its presence goes again.
  if (!registry_.set_presence_ref(*channel, ref)) untrack_refs({ref});
  co_return true;
}

asio::awaitable<bool> Presence::untrack(const std::shared_ptr<Channel>& channel) {
  // The ref is taken out of the registry before the database call, so a second untrack of the same
  // channel finds none and returns true at once.
  std::optional<std::string> ref = registry_.take_presence_ref(*channel);
  if (!ref) co_return true;
  auto outcome = co_await pool_.as_role(db::Role::service_role, "{}", [&](db::Connection& c) {
    c.exec("select realtime.presence_untrack(array[$1::text])", {*ref});
  });
  co_return static_cast<bool>(outcome);
}

void Presence::untrack_refs(std::vector<std::string> refs) {
  // Before start() there is no executor, and the refs are dropped without any database work.
  if (refs.empty() || !executor_) return;
  // The captured shared pointer keeps this Presence alive until the detached coroutine ends, which
  // requires Presence to be owned by a shared_ptr.
  asio::co_spawn(
      executor_,
      [self = shared_from_this(), refs = std::move(refs)]() -> asio::awaitable<void> {
        // Refs are made here (base64url), so they need no quoting inside the array literal.
        std::string literal = "{";
        // e.g. refs a and b give the array literal {a,b}.
        for (std::size_t i = 0; i < refs.size(); ++i) {
          if (i) literal += ',';
          literal += refs[i];
        }
        literal += '}';
        auto outcome =
            co_await self->pool_.as_role(db::Role::service_role, "{}", [&](db::Connection& c) {
              c.exec("select realtime.presence_untrack($1::text[])", {literal});
            });
        // When the database cannot be reached the presences stay until this process's
        // listening session ends and realtime.presence_sweep() takes them.
        if (!outcome) log::warn("realtime", "presence untrack failed: " + outcome.error().message);
      },
      asio::detached);
}

asio::awaitable<std::string> Presence::state(const Channel& channel) {
  auto outcome = co_await pool_.as_role(db::Role::service_role, "{}", [&](db::Connection& c) {
    return c
        .exec("select realtime.presence_state($1, $2)::text as state",
              {channel.sub_topic, channel.is_private ? "true" : "false"})
        .text(0, "state");
  });
  if (!outcome) co_return "{}";
  co_return *outcome;
}

}  // namespace tessivo::realtime
