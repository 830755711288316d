/*
 * Tracks the channels joined on this server under one mutex: a map from a
 * privacy-flag-plus-sub-topic key to that topic's channels, and an index of channels with
 * postgres_changes bindings, with service-role channels in one list and authenticated ones grouped
 * by user id. add, remove and set_identity keep the map, the index, each channel's `registered`
 * flag and the count in step. Presence refs are read and written under the same lock.
 */
#include "realtime/registry.h"

#include <utility>

namespace tessivo::realtime {
namespace {

// Moves the last entry into the found slot and pops, so list order is not kept. Only the first
// match is removed, and a missing channel leaves the list untouched.
void erase_one(std::vector<std::shared_ptr<Channel>>& list, const Channel* channel) {
  for (auto& entry : list) {
    if (entry.get() == channel) {
      entry = std::move(list.back());
      list.pop_back();
      return;
    }
  }
}

}  // namespace

// The leading "1" or "0" keeps private and public channels on the same sub-topic apart: private
// "room" becomes "1room".
std::string Registry::topic_key(bool is_private, std::string_view sub_topic) {
  std::string key(is_private ? "1" : "0");
  key += sub_topic;
  return key;
}

// Channels without bindings, non-service roles other than authenticated, and authenticated
// channels without a user id are never indexed. Removal looks the channel up under its current
// identity, so that identity must be the one it was indexed under.
void Registry::index(const std::shared_ptr<Channel>& channel, bool follow) {
  if (channel->bindings.empty()) return;
  const Identity& who = channel->who;
  if (who.role == db::Role::service_role) {
    if (follow) {
      changes_all_.push_back(channel);
    } else {
      erase_one(changes_all_, channel.get());
    }
    return;
  }
  if (who.role != db::Role::authenticated || who.user_id.empty()) return;
  if (follow) {
    changes_by_user_[who.user_id].push_back(channel);
  } else if (auto it = changes_by_user_.find(who.user_id); it != changes_by_user_.end()) {
    erase_one(it->second, channel.get());
    if (it->second.empty()) changes_by_user_.erase(it);
  }
}

void Registry::add(const std::shared_ptr<Channel>& channel) {
  std::lock_guard lock(mutex_);
  topics_[topic_key(channel->is_private, channel->sub_topic)].push_back(channel);
  index(channel, true);
  channel->registered = true;
  ++channels_;
}

std::optional<std::string> Registry::remove(const std::shared_ptr<Channel>& channel) {
  std::lock_guard lock(mutex_);
  if (!channel->registered) return std::nullopt;
  auto key = topic_key(channel->is_private, channel->sub_topic);
  if (auto it = topics_.find(key); it != topics_.end()) {
    erase_one(it->second, channel.get());
    if (it->second.empty()) topics_.erase(it);
  }
  index(channel, false);
  channel->registered = false;
  --channels_;
  // Hands back the presence ref for the caller to untrack. A second remove returns nothing,
  // because `registered` is already false.
  return std::exchange(channel->presence_ref, std::nullopt);
}

void Registry::set_identity(const std::shared_ptr<Channel>& channel, Identity who) {
  std::lock_guard lock(mutex_);
  // The channel is unindexed under its old identity before `who` changes; otherwise it would stay
  // listed under the previous user.
  if (channel->registered) index(channel, false);
  channel->who = std::move(who);
  if (channel->registered) index(channel, true);
}

std::optional<std::string> Registry::presence_ref(const Channel& channel) const {
  std::lock_guard lock(mutex_);
  return channel.presence_ref;
}

std::optional<std::string> Registry::take_presence_ref(Channel& channel) {
  std::lock_guard lock(mutex_);
  return std::exchange(channel.presence_ref, std::nullopt);
}

bool Registry::set_presence_ref(Channel& channel, std::string ref) {
  std::lock_guard lock(mutex_);
  // Once remove has run, no ref can be stored on the channel.
  if (!channel.registered) return false;
  channel.presence_ref = std::move(ref);
  return true;
}

std::size_t Registry::size() const {
  std::lock_guard lock(mutex_);
  return channels_;
}

bool Registry::anyone_follows_changes() const {
  std::lock_guard lock(mutex_);
  return !changes_by_user_.empty() || !changes_all_.empty();
}

// Returns a copy: channels added or removed afterwards do not change it.
std::vector<std::shared_ptr<Channel>> Registry::all() const {
  std::lock_guard lock(mutex_);
  std::vector<std::shared_ptr<Channel>> out;
  for (const auto& [key, list] : topics_) out.insert(out.end(), list.begin(), list.end());
  return out;
}

}  // namespace tessivo::realtime
