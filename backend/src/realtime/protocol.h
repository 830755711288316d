// The Phoenix channel frames that realtime-js speaks, in both serializer versions:
//
//   1.0.0  text frames holding a JSON object {join_ref, ref, topic, event, payload}
//   2.0.0  text frames holding a JSON array [join_ref, ref, topic, event, payload], plus
//          binary frames for broadcasts: kind 3 from the client (user broadcast push),
//          kind 4 from the server (user broadcast)
//
// Pure functions only: parsing never throws and never trusts a length it has not checked;
// encoding takes payloads that are already JSON text, so that one serialised event can be
// sent to many sockets.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/expected.h"

namespace tessivo::realtime {

enum class Vsn { v1, v2 };

// The `vsn` query parameter: "1.0.0" or "2.0.0"; nullopt for anything else. A socket
// without the parameter speaks 1.0.0, as Phoenix assumes.
std::optional<Vsn> parse_vsn(std::string_view text);

// One message from a client.
struct Inbound {
  std::optional<std::string> join_ref;
  std::optional<std::string> ref;
  std::string topic;
  std::string event;
  nlohmann::json payload;  // an object for JSON frames
  // Set for binary broadcast pushes (kind 3): the user event and its payload, which is
  // JSON text when `payload_is_json`, raw bytes otherwise.
  bool binary_broadcast = false;
  std::string user_event;
  std::string user_payload;
  bool payload_is_json = true;
};

struct ParseOutcome {
  std::optional<Inbound> message;
  std::string error;               // why it was refused, when `message` is empty
  std::optional<std::string> ref;  // what could be read of a refused frame, so that
  std::string topic;               // the refusal can name it
};

ParseOutcome parse_text(std::string_view text, Vsn vsn);
ParseOutcome parse_binary(std::string_view bytes);

// A JSON string literal for `text` (quotes included).
std::string json_string(std::string_view text);

// A text frame. `payload_json` is inserted as it is and must be valid JSON; `topic_json`
// is json_string(topic), which callers keep for topics they send to often.
std::string encode(Vsn vsn, const std::optional<std::string>& join_ref,
                   const std::optional<std::string>& ref, std::string_view topic_json,
                   std::string_view event, std::string_view payload_json);

// A server broadcast as a binary frame (kind 4), for 2.0.0 sockets only. Field lengths are
// single bytes: nullopt when the topic or event is longer than 255 bytes.
std::optional<std::string> encode_binary_broadcast(std::string_view topic, std::string_view event,
                                                   std::string_view payload, bool payload_is_json);

// The `payload` of a broadcast event: {"type":"broadcast","event":…,"payload":…}.
std::string broadcast_payload(std::string_view event, std::string_view payload_json);

// A postgres_changes binding as the client sent it, with the id the server gave it.
struct Binding {
  std::int64_t id = 0;
  nlohmann::json echo;  // the client's filter object with "id" added, for the join reply
  std::string event;    // "*", "INSERT", "UPDATE" or "DELETE"
  std::string schema;   // "public" or "*"
  std::string table;    // empty or "*" for every table
  std::string filter_column, filter_op;  // optional row filter: eq, neq or in
  std::vector<std::string> filter_values;
};

// Parses one postgres_changes filter object; nullopt with `error` set when it is refused.
std::optional<Binding> parse_binding(const nlohmann::json& filter, std::string& error);
// The ids of `bindings` that an event on `table` of kind `type` matches. `record` is the
// row, read only by bindings with a row filter.
std::vector<std::int64_t> matching_bindings(const std::vector<Binding>& bindings,
                                            std::string_view table, std::string_view type,
                                            const nlohmann::json* record);

// What a phx_join asks for: payload {"config": {"broadcast": {"self", "ack"},
// "presence": {"enabled", "key"}, "private", "postgres_changes": [...]}, "access_token"}.
struct JoinConfig {
  bool is_private = false;
  bool broadcast_self = false;
  bool broadcast_ack = false;
  bool presence_enabled = false;
  std::string presence_key;  // empty when the client named none
  std::vector<Binding> bindings;
  std::optional<std::string> access_token;
};

// The join's configuration, or the reason to refuse the join. Fields of the wrong type
// count as absent, as realtime-js's own server treats them.
Expected<JoinConfig, std::string> parse_join_config(const nlohmann::json& payload,
                                                    std::size_t max_bindings);

// Topics ──────────────────────────────────────────────────────────────────────────────
// A conversation's topic is "conversation:<uuid>" (without the "realtime:" prefix). It is
// compared in one canonical form, the UUID in lower case, so that one conversation is one
// topic however a client spells it.

inline constexpr std::string_view kConversationTopicPrefix = "conversation:";

bool is_conversation_topic(std::string_view sub_topic);

// The topic in its canonical form; nullopt for a conversation topic whose id is not a UUID.
std::optional<std::string> canonical_topic(std::string_view sub_topic);

// What clients may broadcast ───────────────────────────────────────────────────────────

// Larger broadcast payloads from clients are refused: what the interface sends is tiny.
inline constexpr std::size_t kMaxClientBroadcastBytes = 32 * 1024;

// The payload to deliver for a client's broadcast, or why it is refused. On conversation
// topics a client sends only `typing` for itself: the payload must be a JSON object whose
// `userId` is the sender, and is delivered as exactly {"userId": sender}; everything else
// there (member-removed, channel-deleted, file-deleted, …) comes only from the server.
struct BroadcastRefusal {
  std::string reason;
};
Expected<std::string, BroadcastRefusal> client_broadcast(std::string_view sub_topic,
                                                         std::string_view event,
                                                         std::string_view payload,
                                                         bool payload_is_json,
                                                         std::string_view sender);

}  // namespace tessivo::realtime
