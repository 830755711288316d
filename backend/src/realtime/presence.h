// Presence: who is tracked on which topic. Kept in the database (realtime.presences), so
// every backend process sees every presence; each change is published as a presence diff
// that the listeners of all processes deliver. A process's presences carry the name of its
// listening session, so when a process goes away realtime.presence_sweep() drops them.
//
// Thread safety: any thread; the database work runs on the pool.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "realtime/registry.h"

namespace tessivo::db {
class Pool;
}

namespace tessivo::realtime {

class Listener;

class Presence : public std::enable_shared_from_this<Presence> {
 public:
  Presence(db::Pool& pool, Registry& registry, const Listener& listener)
      : pool_(pool), registry_(registry), listener_(listener) {}

  // `executor` runs the untracking of presences whose sockets went away.
  void start(boost::asio::any_io_executor executor) { executor_ = std::move(executor); }

  // Tracks the channel's presence with `meta` (replacing its earlier one); false when the
  // database could not be reached or the change stream is not connected.
  boost::asio::awaitable<bool> track(const std::shared_ptr<Channel>& channel,
                                     const nlohmann::json& meta);
  boost::asio::awaitable<bool> untrack(const std::shared_ptr<Channel>& channel);
  // The full presence state of a topic ("{}" when it cannot be read).
  boost::asio::awaitable<std::string> state(const Channel& channel);
  // Removes presences in the background (a socket that went away).
  void untrack_refs(std::vector<std::string> refs);

 private:
  db::Pool& pool_;
  Registry& registry_;
  const Listener& listener_;
  boost::asio::any_io_executor executor_;
};

// A new random presence ref (base64url: safe inside an SQL array literal unquoted).
std::string random_ref();

}  // namespace tessivo::realtime
