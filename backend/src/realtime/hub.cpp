#include "realtime/hub.h"

#include <libpq-fe.h>
#include <poll.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <cerrno>

#include "db/pool.h"
#include "realtime/session.h"
#include "settings/settings.h"
#include "util/crypto.h"
#include "util/log.h"

namespace tessivo::realtime {

namespace asio = boost::asio;
using nlohmann::json;
using Clock = std::chrono::steady_clock;

namespace {

constexpr std::string_view kChannel = "tessivo_realtime";
constexpr std::size_t kMaxCachedConversations = 100000;

std::string upper(std::string text) {
  for (char& c : text) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return text;
}

// A stable id for a binding, so that the same filter gets the same id on every socket.
std::int64_t binding_id(const Binding& b, std::string_view filter) {
  std::uint32_t h = 2166136261u;
  auto mix = [&](std::string_view s) {
    for (unsigned char c : s) {
      h ^= c;
      h *= 16777619u;
    }
    h ^= 0xff;
    h *= 16777619u;
  };
  mix(b.event);
  mix(b.schema);
  mix(b.table);
  mix(filter);
  return static_cast<std::int64_t>(h & 0x7ffffffu) + 1;
}

std::string cell_text(const json& value) {
  if (value.is_string()) return value.get<std::string>();
  return value.dump();
}

std::string_view next_word(std::string_view& rest) {
  auto space = rest.find(' ');
  std::string_view word = rest.substr(0, space);
  rest = space == std::string_view::npos ? std::string_view{} : rest.substr(space + 1);
  return word;
}

std::string random_ref() {
  return crypto::base64url_encode(crypto::random_bytes(12));
}

}  // namespace

std::optional<Binding> parse_binding(const json& filter, std::string& error) {
  if (!filter.is_object()) {
    error = "postgres_changes filters must be objects";
    return std::nullopt;
  }
  Binding b;
  auto text = [&](const char* name) -> std::optional<std::string> {
    auto it = filter.find(name);
    if (it == filter.end() || it->is_null()) return std::string{};
    if (!it->is_string()) return std::nullopt;
    return it->get<std::string>();
  };
  auto event = text("event"), schema = text("schema"), table = text("table"), row = text("filter");
  if (!event || !schema || !table || !row) {
    error = "postgres_changes filter fields must be strings";
    return std::nullopt;
  }
  b.event = upper(*event);
  if (b.event != "*" && b.event != "INSERT" && b.event != "UPDATE" && b.event != "DELETE") {
    error = "postgres_changes event must be *, INSERT, UPDATE or DELETE";
    return std::nullopt;
  }
  b.schema = schema->empty() ? std::string("public") : *schema;
  b.table = *table;
  if (b.schema.size() > 63 || b.table.size() > 63 || row->size() > 1000) {
    error = "postgres_changes filter too long";
    return std::nullopt;
  }
  if (!row->empty()) {
    // column=op.value, with op eq, neq or in; in takes (a,b,"c").
    auto eq = row->find('=');
    auto dot = eq == std::string::npos ? std::string::npos : row->find('.', eq);
    if (eq == std::string::npos || eq == 0 || dot == std::string::npos) {
      error = "invalid postgres_changes filter: " + *row;
      return std::nullopt;
    }
    b.filter_column = row->substr(0, eq);
    b.filter_op = row->substr(eq + 1, dot - eq - 1);
    std::string value = row->substr(dot + 1);
    auto unquote = [](std::string v) {
      if (v.size() >= 2 && v.front() == '"' && v.back() == '"') v = v.substr(1, v.size() - 2);
      return v;
    };
    if (b.filter_op == "eq" || b.filter_op == "neq") {
      b.filter_values.push_back(unquote(value));
    } else if (b.filter_op == "in" && value.size() >= 2 && value.front() == '(' &&
               value.back() == ')') {
      std::string inner = value.substr(1, value.size() - 2);
      std::size_t start = 0;
      for (;;) {
        auto comma = inner.find(',', start);
        b.filter_values.push_back(unquote(inner.substr(start, comma - start)));
        if (comma == std::string::npos) break;
        start = comma + 1;
      }
    } else {
      error = "unsupported postgres_changes filter (use eq, neq or in): " + *row;
      return std::nullopt;
    }
  }
  b.id = binding_id(b, *row);
  b.echo = filter;
  b.echo["id"] = b.id;
  return b;
}

std::vector<std::int64_t> matching_bindings(const std::vector<Binding>& bindings,
                                            std::string_view table, std::string_view type,
                                            const json* record) {
  std::vector<std::int64_t> ids;
  for (const auto& b : bindings) {
    if (b.event != "*" && b.event != type) continue;
    if (b.schema != "public" && b.schema != "*") continue;
    if (!b.table.empty() && b.table != "*" && b.table != table) continue;
    if (!b.filter_column.empty()) {
      if (!record || !record->is_object()) continue;
      auto it = record->find(b.filter_column);
      if (it == record->end()) continue;
      std::string value = cell_text(*it);
      bool any =
          std::find(b.filter_values.begin(), b.filter_values.end(), value) != b.filter_values.end();
      if (b.filter_op == "neq" ? any : !any) continue;
    }
    if (std::find(ids.begin(), ids.end(), b.id) == ids.end()) ids.push_back(b.id);
  }
  return ids;
}

Hub::Hub(const Settings& settings, db::Pool& pool, Limits limits)
    : settings_(settings), pool_(pool), limits_(limits), node_name_(random_ref()) {}

Hub::~Hub() {
  stopping_ = true;
  if (listener_.joinable()) listener_.join();
}

void Hub::start(asio::any_io_executor executor) {
  std::call_once(started_, [&] {
    executor_ = std::move(executor);
    fanout_.emplace(asio::make_strand(executor_));
    listener_ = std::thread([this] { listen_loop(); });
  });
}

asio::awaitable<bool> Hub::wait_ready(std::chrono::milliseconds timeout) {
  if (ready_) co_return true;
  asio::steady_timer timer(co_await asio::this_coro::executor);
  auto deadline = Clock::now() + timeout;
  while (!ready_ && Clock::now() < deadline) {
    timer.expires_after(std::chrono::milliseconds(20));
    boost::system::error_code ec;
    co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
  }
  co_return ready_.load();
}

std::string Hub::topic_key(bool is_private, std::string_view sub_topic) {
  std::string key(is_private ? "1" : "0");
  key += sub_topic;
  return key;
}

asio::awaitable<std::optional<bool>> Hub::may_join(const std::string& sub_topic,
                                                   const Identity& who) {
  if (who.role == db::Role::service_role) co_return true;
  if (who.role != db::Role::authenticated || who.user_id.empty()) co_return false;
  auto outcome = co_await pool_.as_role(db::Role::service_role, "{}", [&](db::Connection& c) {
    return c.exec("select realtime.may_join($1, $2::uuid)", {sub_topic, who.user_id})
               .text(0, "may_join") == "t";
  });
  if (!outcome) {
    // A token whose subject is not a user id is no member of anything.
    if (outcome.error().kind == db::Error::Kind::query) co_return false;
    co_return std::nullopt;
  }
  co_return *outcome;
}

void Hub::add(const std::shared_ptr<Channel>& channel) {
  std::lock_guard lock(mutex_);
  topics_[topic_key(channel->is_private, channel->sub_topic)].push_back(channel);
  if (!channel->bindings.empty()) {
    if (channel->who.role == db::Role::service_role) {
      changes_all_.push_back(channel);
    } else if (channel->who.role == db::Role::authenticated && !channel->who.user_id.empty()) {
      changes_by_user_[channel->who.user_id].push_back(channel);
    }
  }
  channel->registered = true;
  ++channels_;
}

namespace {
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

std::optional<std::string> Hub::remove(const std::shared_ptr<Channel>& channel) {
  std::lock_guard lock(mutex_);
  if (!channel->registered) return std::nullopt;
  auto key = topic_key(channel->is_private, channel->sub_topic);
  if (auto it = topics_.find(key); it != topics_.end()) {
    erase_one(it->second, channel.get());
    if (it->second.empty()) topics_.erase(it);
  }
  if (!channel->bindings.empty()) {
    erase_one(changes_all_, channel.get());
    if (auto it = changes_by_user_.find(channel->who.user_id); it != changes_by_user_.end()) {
      erase_one(it->second, channel.get());
      if (it->second.empty()) changes_by_user_.erase(it);
    }
  }
  channel->registered = false;
  --channels_;
  return std::exchange(channel->presence_ref, std::nullopt);
}

void Hub::set_identity(const std::shared_ptr<Channel>& channel, Identity who) {
  std::unique_lock lock(mutex_);
  if (!channel->registered || channel->bindings.empty()) {
    channel->who = std::move(who);
    return;
  }
  erase_one(changes_all_, channel.get());
  if (auto it = changes_by_user_.find(channel->who.user_id); it != changes_by_user_.end()) {
    erase_one(it->second, channel.get());
    if (it->second.empty()) changes_by_user_.erase(it);
  }
  channel->who = std::move(who);
  if (channel->who.role == db::Role::service_role) {
    changes_all_.push_back(channel);
  } else if (channel->who.role == db::Role::authenticated && !channel->who.user_id.empty()) {
    changes_by_user_[channel->who.user_id].push_back(channel);
  }
}

std::size_t Hub::channel_count() const {
  std::lock_guard lock(mutex_);
  return channels_;
}

void Hub::deliver_local(const std::string& key, const std::string& event,
                        const std::string& payload, bool payload_is_json, const Channel* sender) {
  struct Cached {
    Vsn vsn;
    std::string topic;
    std::shared_ptr<const std::string> frame;
  };
  std::vector<Cached> frames;
  std::vector<std::pair<std::shared_ptr<Session>, Cached*>> out;
  std::string body;
  if (payload_is_json) body = broadcast_payload(event, payload);
  {
    std::lock_guard lock(mutex_);
    auto it = topics_.find(key);
    if (it == topics_.end()) return;
    frames.reserve(4);
    out.reserve(it->second.size());
    for (const auto& ch : it->second) {
      if (ch.get() == sender && !ch->broadcast_self) continue;
      if (!payload_is_json && ch->vsn != Vsn::v2) continue;
      auto session = ch->session.lock();
      if (!session) continue;
      Cached* cached = nullptr;
      for (auto& f : frames) {
        if (f.vsn == ch->vsn && f.topic == ch->topic) cached = &f;
      }
      if (!cached) {
        if (frames.size() == frames.capacity()) continue;  // more than four spellings of one topic
        std::shared_ptr<const std::string> frame;
        if (payload_is_json) {
          frame = std::make_shared<const std::string>(
              encode(ch->vsn, std::nullopt, std::nullopt, ch->topic_json, "broadcast", body));
        } else {
          auto binary = encode_binary_broadcast(ch->topic, event, payload, false);
          if (!binary) continue;
          frame = std::make_shared<const std::string>(std::move(*binary));
        }
        frames.push_back({ch->vsn, ch->topic, std::move(frame)});
        cached = &frames.back();
      }
      out.emplace_back(std::move(session), cached);
    }
  }
  std::vector<Delivery> deliveries;
  deliveries.reserve(out.size());
  for (auto& [session, cached] : out)
    deliveries.push_back({std::move(session), cached->frame, !payload_is_json});
  deliver(std::move(deliveries));
}

void Hub::broadcast(bool is_private, const std::string& sub_topic, const std::string& event,
                    const std::string& payload, bool payload_is_json, const Channel* sender) {
  deliver_local(topic_key(is_private, sub_topic), event, payload, payload_is_json, sender);
  if (!payload_is_json || peers_.load() <= 0 || !executor_) return;
  asio::co_spawn(
      executor_,
      [self = shared_from_this(), is_private, sub_topic, event,
       payload]() -> asio::awaitable<void> {
        auto outcome =
            co_await self->pool_.as_role(db::Role::service_role, "{}", [&](db::Connection& c) {
              c.exec("select realtime.relay($1, $2, $3, $4, $5::jsonb)",
                     {self->node_name_, sub_topic, event, is_private ? "true" : "false", payload});
            });
        if (!outcome)
          log::warn("realtime", "relaying a broadcast failed: " + outcome.error().message);
      },
      asio::detached);
}

asio::awaitable<bool> Hub::track(const std::shared_ptr<Channel>& channel, const json& meta) {
  std::string pid, started;
  {
    std::lock_guard lock(node_mutex_);
    pid = node_pid_;
    started = node_started_;
  }
  if (pid.empty() || !ready_) co_return false;
  std::optional<std::string> prev;
  {
    std::lock_guard lock(mutex_);
    prev = channel->presence_ref;
  }
  std::string ref = random_ref();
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
  bool still_joined;
  {
    std::lock_guard lock(mutex_);
    still_joined = channel->registered;
    if (still_joined) channel->presence_ref = ref;
  }
  if (!still_joined) untrack_refs({ref});
  co_return true;
}

asio::awaitable<bool> Hub::untrack(const std::shared_ptr<Channel>& channel) {
  std::optional<std::string> ref;
  {
    std::lock_guard lock(mutex_);
    ref = std::exchange(channel->presence_ref, std::nullopt);
  }
  if (!ref) co_return true;
  auto outcome = co_await pool_.as_role(db::Role::service_role, "{}", [&](db::Connection& c) {
    c.exec("select realtime.presence_untrack(array[$1::text])", {*ref});
  });
  co_return static_cast<bool>(outcome);
}

void Hub::untrack_refs(std::vector<std::string> refs) {
  if (refs.empty() || !executor_) return;
  asio::co_spawn(
      executor_,
      [self = shared_from_this(), refs = std::move(refs)]() -> asio::awaitable<void> {
        // Refs are made here (base64url), so they need no quoting inside the array literal.
        std::string literal = "{";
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

asio::awaitable<std::string> Hub::presence_state(const Channel& channel) {
  auto outcome = co_await pool_.as_role(db::Role::service_role, "{}", [&](db::Connection& c) {
    return c
        .exec("select realtime.presence_state($1, $2)::text as state",
              {channel.sub_topic, channel.is_private ? "true" : "false"})
        .text(0, "state");
  });
  if (!outcome) co_return "{}";
  co_return *outcome;
}

void Hub::close_channel(const std::shared_ptr<Channel>& channel, const std::vector<Notice>& notices,
                        std::string_view close_event) {
  auto ref = remove(channel);
  if (auto session = channel->session.lock()) {
    std::vector<Delivery> deliveries;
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
  if (ref) untrack_refs({*ref});
}

void Hub::deliver(std::vector<Delivery> deliveries) {
  if (deliveries.empty()) return;
  auto hand_over = [deliveries = std::move(deliveries)]() {
    for (const auto& d : deliveries) d.session->enqueue(d.frame, d.binary);
  };
  if (fanout_) {
    asio::post(*fanout_, std::move(hand_over));
  } else {
    hand_over();
  }
}

void Hub::error_all_channels() {
  std::vector<std::shared_ptr<Channel>> all;
  {
    std::lock_guard lock(mutex_);
    for (const auto& [key, list] : topics_) all.insert(all.end(), list.begin(), list.end());
  }
  if (!all.empty()) {
    log::warn("realtime",
              "change stream lost: " + std::to_string(all.size()) + " channels told to rejoin");
  }
  for (const auto& ch : all) close_channel(ch, {}, "phx_error");
}

// ── The listener ────────────────────────────────────────────────────────────────────────

void Hub::listen_loop() {
  auto backoff = std::chrono::milliseconds(250);
  while (!stopping_) {
    auto connected_at = Clock::now();
    {
      std::string options =
          "-c statement_timeout=" + std::to_string(settings_.statement_timeout.count());
      db::Connection conn(settings_.database_url, options);
      if (conn.ok()) {
        listen_once(conn);
      } else {
        log::warn("realtime", "change stream: cannot reach the database: " + conn.failure());
      }
    }
    ready_ = false;
    members_.clear();
    if (stopping_) break;
    error_all_channels();
    if (Clock::now() - connected_at > std::chrono::seconds(10))
      backoff = std::chrono::milliseconds(250);
    for (auto waited = std::chrono::milliseconds(0); waited < backoff && !stopping_;
         waited += std::chrono::milliseconds(50)) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    backoff = std::min(backoff * 2, std::chrono::milliseconds(5000));
  }
}

bool Hub::listen_once(db::Connection& conn) {
  try {
    auto me = conn.exec(
        "select pid::text as pid, backend_start::text as started from pg_stat_activity where pid = "
        "pg_backend_pid()");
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
    ready_ = true;
    log::info("realtime", "change stream connected");

    PGconn* pg = conn.native();
    const int fd = PQsocket(pg);
    auto last_sweep = Clock::now();
    auto last_prune = Clock::now() - std::chrono::seconds(50);
    auto drain = [&] {
      while (PGnotify* n = PQnotifies(pg)) {
        std::string text = n->extra;
        bool ours = std::string_view(n->relname) == kChannel;
        PQfreemem(n);
        if (ours) handle_notification(conn, text);
      }
    };
    while (!stopping_) {
      pollfd p{fd, POLLIN, 0};
      int r = ::poll(&p, 1, 250);
      if (r < 0 && errno != EINTR) return false;
      if (r > 0) {
        if (!PQconsumeInput(pg)) {
          log::warn("realtime", "change stream: connection lost");
          return false;
        }
      }
      drain();
      auto now = Clock::now();
      if (now - last_sweep > std::chrono::seconds(5)) {
        last_sweep = now;
        conn.exec("select realtime.presence_sweep()");
        auto n = conn.exec("select realtime.listener_count()::text as n");
        peers_ = std::max(0, std::stoi(n.text(0, "n")) - 1);
        drain();
      }
      if (now - last_prune > std::chrono::seconds(60)) {
        last_prune = now;
        conn.exec("select realtime.prune_overflow()");
        drain();
      }
    }
    return true;
  } catch (const db::QueryError& e) {
    log::warn("realtime", "change stream: " + e.error().message);
    return false;
  }
}

void Hub::handle_notification(db::Connection& conn, std::string_view text) {
  if (text.size() < 2 || text[1] != ' ') return;
  const char kind = text[0];
  std::string_view rest = text.substr(2);
  auto newline = rest.find('\n');
  std::string_view head = rest.substr(0, newline);
  std::string_view body =
      newline == std::string_view::npos ? std::string_view{} : rest.substr(newline + 1);
  try {
    switch (kind) {
      case 'c':
        on_change(conn, head, body);
        break;
      case 'm':
        on_member_removed(head);
        break;
      case 'b':
        on_broadcast(head, body);
        break;
      case 'p':
        on_presence(head, body);
        break;
      case 'r': {
        auto row = conn.exec("select body from realtime.overflow where id = $1::bigint",
                             {std::string(head)});
        if (row.rows() == 1) {
          std::string stored = row.text(0, "body");
          if (!stored.empty() && stored[0] != 'r') handle_notification(conn, stored);
        }
        break;
      }
      default:
        break;
    }
  } catch (const json::exception& e) {
    log::warn("realtime", std::string("change stream: unreadable event: ") + e.what());
  }
}

const std::unordered_set<std::string>* Hub::members_of(db::Connection& conn,
                                                       const std::string& conversation) {
  if (auto it = members_.find(conversation); it != members_.end()) return &it->second;
  if (members_.size() >= kMaxCachedConversations) members_.clear();
  auto rows = conn.exec(
      "select user_id::text as user_id from public.conversation_members where conversation_id = "
      "$1::uuid",
      {conversation});
  std::unordered_set<std::string> set;
  set.reserve(static_cast<std::size_t>(rows.rows()));
  for (int i = 0; i < rows.rows(); ++i) set.insert(rows.text(i, "user_id"));
  return &members_.emplace(conversation, std::move(set)).first->second;
}

void Hub::on_change(db::Connection& conn, std::string_view header, std::string_view data) {
  std::string_view rest = header;
  std::string table(next_word(rest));
  std::string type(next_word(rest));
  std::string conversation(next_word(rest));
  if (table.empty() || type.empty() || conversation.empty()) return;

  std::optional<json> parsed;  // the event, read only when something needs a column
  auto event_json = [&]() -> const json& {
    if (!parsed) parsed = json::parse(data);
    return *parsed;
  };
  if (table == "conversation_members") {
    // Keep the cached membership current before deciding who receives this row, so that
    // a new member gets their own member row.
    if (auto it = members_.find(conversation); it != members_.end()) {
      const json& record = event_json().at("record");
      if (auto user = record.find("user_id"); user != record.end() && user->is_string()) {
        it->second.insert(user->get<std::string>());
      }
    }
  }

  bool anyone;
  {
    std::lock_guard lock(mutex_);
    anyone = !changes_by_user_.empty() || !changes_all_.empty();
  }
  if (!anyone) return;
  const auto* members = members_of(conn, conversation);

  std::string prefix_v2 = "[null,null,";
  std::vector<std::pair<std::shared_ptr<Session>, std::string>> out;
  {
    std::lock_guard lock(mutex_);
    auto consider = [&](const std::shared_ptr<Channel>& ch) {
      bool filtered = std::any_of(ch->bindings.begin(), ch->bindings.end(),
                                  [](const Binding& b) { return !b.filter_column.empty(); });
      const json* record = nullptr;
      if (filtered) {
        const json& e = event_json();
        if (auto it = e.find("record"); it != e.end()) record = &*it;
      }
      auto ids = matching_bindings(ch->bindings, table, type, record);
      if (ids.empty()) return;
      auto session = ch->session.lock();
      if (!session) return;
      std::string payload = "{\"ids\":[";
      for (std::size_t i = 0; i < ids.size(); ++i) {
        if (i) payload += ',';
        payload += std::to_string(ids[i]);
      }
      payload += "],\"data\":";
      payload += data;
      payload += '}';
      out.emplace_back(std::move(session), encode(ch->vsn, std::nullopt, std::nullopt,
                                                  ch->topic_json, "postgres_changes", payload));
    };
    if (members->size() <= changes_by_user_.size()) {
      for (const auto& user : *members) {
        if (auto it = changes_by_user_.find(user); it != changes_by_user_.end()) {
          for (const auto& ch : it->second) consider(ch);
        }
      }
    } else {
      for (const auto& [user, list] : changes_by_user_) {
        if (!members->count(user)) continue;
        for (const auto& ch : list) consider(ch);
      }
    }
    for (const auto& ch : changes_all_) consider(ch);
  }
  std::vector<Delivery> deliveries;
  deliveries.reserve(out.size());
  for (auto& [session, frame] : out) {
    deliveries.push_back(
        {std::move(session), std::make_shared<const std::string>(std::move(frame))});
  }
  deliver(std::move(deliveries));
}

void Hub::on_member_removed(std::string_view rest) {
  std::string conversation(next_word(rest));
  std::string user(next_word(rest));
  const bool conversation_gone = next_word(rest) == "1";
  if (conversation.empty() || user.empty()) return;
  if (auto it = members_.find(conversation); it != members_.end()) {
    if (conversation_gone) {
      members_.erase(it);
    } else {
      it->second.erase(user);
    }
  }
  // The removed member leaves the conversation's topic at once; a deleted conversation's
  // topic closes for everyone. They learn why first, in the broadcast their client knows.
  std::vector<std::shared_ptr<Channel>> dropped;
  {
    std::lock_guard lock(mutex_);
    auto it = topics_.find(topic_key(true, "conversation:" + conversation));
    if (it == topics_.end()) return;
    for (const auto& ch : it->second) {
      if (conversation_gone || ch->who.user_id == user) dropped.push_back(ch);
    }
  }
  Notice notice = conversation_gone
                      ? Notice{"broadcast", broadcast_payload("channel-deleted", "{}")}
                      : Notice{"broadcast", broadcast_payload("member-removed",
                                                              json{{"memberId", user}}.dump())};
  for (const auto& ch : dropped) close_channel(ch, {notice});
}

void Hub::on_broadcast(std::string_view header, std::string_view payload) {
  json h = json::parse(header);
  if (auto origin = h.find("origin");
      origin != h.end() && origin->is_string() && *origin == node_name_)
    return;
  const std::string& topic = h.at("topic").get_ref<const std::string&>();
  const std::string& event = h.at("event").get_ref<const std::string&>();
  bool is_private = h.value("private", true);
  deliver_local(topic_key(is_private, topic), event, std::string(payload), true, nullptr);
}

void Hub::on_presence(std::string_view header, std::string_view diff) {
  json h = json::parse(header);
  const std::string& topic = h.at("topic").get_ref<const std::string&>();
  bool is_private = h.value("private", true);
  std::vector<std::pair<std::shared_ptr<Session>, std::string>> out;
  {
    std::lock_guard lock(mutex_);
    auto it = topics_.find(topic_key(is_private, topic));
    if (it == topics_.end()) return;
    for (const auto& ch : it->second) {
      if (!ch->presence_enabled) continue;
      if (auto session = ch->session.lock()) {
        out.emplace_back(std::move(session), encode(ch->vsn, std::nullopt, std::nullopt,
                                                    ch->topic_json, "presence_diff", diff));
      }
    }
  }
  std::vector<Delivery> deliveries;
  deliveries.reserve(out.size());
  for (auto& [session, frame] : out) {
    deliveries.push_back(
        {std::move(session), std::make_shared<const std::string>(std::move(frame))});
  }
  deliver(std::move(deliveries));
}

}  // namespace tessivo::realtime
