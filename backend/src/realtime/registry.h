// The registry of one backend process's joined channels: which channels are on which
// topic, and which follow row changes for which user (the per-user index that decides
// who receives a row change without looking at every socket).
//
// Thread safety: one mutex guards the maps and, of each channel, `who`, `presence_ref`
// and `registered`; the other fields of a channel are fixed before it is added. The
// visitors (for_topic, for_change_followers) run their function under that mutex: it
// must be short and must not call back into the registry.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "db/role.h"
#include "realtime/protocol.h"

namespace tessivo::realtime {

class Session;

// Who a channel acts for, from its verified access token (or the publishable key).
struct Identity {
  db::Role role = db::Role::anon;
  std::string user_id;   // empty for anon and service_role tokens without `sub`
  std::int64_t exp = 0;  // seconds since the epoch; 0 when the credential does not expire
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

  // Guarded by the registry's mutex.
  Identity who;
  std::optional<std::string> presence_ref;
  bool registered = false;
};

class Registry {
 public:
  // The key of a topic: private and public topics of one name are different topics.
  static std::string topic_key(bool is_private, std::string_view sub_topic);

  void add(const std::shared_ptr<Channel>& channel);
  // Takes a channel out; gives its presence ref so the caller can untrack it.
  std::optional<std::string> remove(const std::shared_ptr<Channel>& channel);
  void set_identity(const std::shared_ptr<Channel>& channel, Identity who);

  // Presence refs of registered channels. set_presence_ref is false (and changes nothing)
  // when the channel has left in the meantime.
  std::optional<std::string> presence_ref(const Channel& channel) const;
  std::optional<std::string> take_presence_ref(Channel& channel);
  bool set_presence_ref(Channel& channel, std::string ref);

  std::size_t size() const;
  bool anyone_follows_changes() const;
  std::vector<std::shared_ptr<Channel>> all() const;

  // f(channel) for each channel on the topic.
  template <class F>
  void for_topic(const std::string& key, F&& f) const;
  // f(channel) for each channel following row changes that may see a row of a
  // conversation with these members (and each service-role channel).
  template <class F>
  void for_change_followers(const std::unordered_set<std::string>& members, F&& f) const;

 private:
  // Puts a channel into the index of row-change followers, or takes it out: the one
  // place that keeps the per-user index in step with a channel's identity.
  void index(const std::shared_ptr<Channel>& channel, bool follow);

  mutable std::mutex mutex_;
  std::unordered_map<std::string, std::vector<std::shared_ptr<Channel>>> topics_;
  std::unordered_map<std::string, std::vector<std::shared_ptr<Channel>>> changes_by_user_;
  std::vector<std::shared_ptr<Channel>> changes_all_;  // service-role channels see every row
  std::size_t channels_ = 0;
};

template <class F>
void Registry::for_topic(const std::string& key, F&& f) const {
  std::lock_guard lock(mutex_);
  auto it = topics_.find(key);
  if (it == topics_.end()) return;
  for (const auto& channel : it->second) f(channel);
}

template <class F>
void Registry::for_change_followers(const std::unordered_set<std::string>& members, F&& f) const {
  std::lock_guard lock(mutex_);
  // Walk the smaller side: the conversation's members, or the users who follow changes.
  if (members.size() <= changes_by_user_.size()) {
    for (const auto& user : members) {
      if (auto it = changes_by_user_.find(user); it != changes_by_user_.end()) {
        for (const auto& channel : it->second) f(channel);
      }
    }
  } else {
    for (const auto& [user, list] : changes_by_user_) {
      if (!members.count(user)) continue;
      for (const auto& channel : list) f(channel);
    }
  }
  for (const auto& channel : changes_all_) f(channel);
}

}  // namespace tessivo::realtime
