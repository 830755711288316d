/*
 * Translates between socket frames and the hub's messages. parse_text reads JSON frames in either
 * protocol version and parse_binary reads binary broadcast pushes; each returns an Inbound
 * message, or a refusal carrying whatever ref and topic it could read so the caller can address
 * the reply. encode and encode_binary_broadcast build outgoing frames from pieces already
 * serialized. parse_join_config and parse_binding turn a join's config into flags and
 * postgres_changes bindings, which matching_bindings later tests against a changed row.
 */
#include "realtime/protocol.h"

#include "util/json.h"

namespace tessivo::realtime {

namespace {

using nlohmann::json;

// A ref or join_ref: a string, a number (older clients), or null.
bool read_ref(const json& value, std::optional<std::string>& out) {
  if (value.is_null()) {
    out.reset();
    return true;
  }
  if (value.is_string()) {
    out = value.get<std::string>();
    // A string ref is stored even when it is too long, but more than 255 bytes fails the read.
    return out->size() <= 255;
  }
  if (value.is_number_integer()) {
    // Integer refs become decimal text, e.g. 7 becomes "7"; floats, booleans, arrays and objects
    // fail.
    out = std::to_string(value.get<std::int64_t>());
    return true;
  }
  return false;
}

// The ref and topic, when given, let the caller address its error reply to the client's request.
ParseOutcome refuse(std::string why, std::optional<std::string> ref = {}, std::string topic = {}) {
  ParseOutcome out;
  out.error = std::move(why);
  out.ref = std::move(ref);
  out.topic = std::move(topic);
  return out;
}

// An incoming binary push must start with kUserBroadcastPush, while outgoing binary broadcasts
// start with kUserBroadcast; the encoding byte marks the payload as raw bytes or JSON.
constexpr std::uint8_t kUserBroadcastPush = 3;
constexpr std::uint8_t kUserBroadcast = 4;
constexpr std::uint8_t kBinaryEncoding = 0;
constexpr std::uint8_t kJsonEncoding = 1;

// Only ASCII letters change; other bytes pass through.
std::string upper(std::string text) {
  for (char& c : text) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return text;
}

// A stable id for a binding, so that the same filter gets the same id on every socket.
std::int64_t binding_id(const Binding& b, std::string_view filter) {
  // Hashes the event, schema, table and raw filter text byte by byte (xor, then multiply), with
  // one extra step after each field so that moving bytes between fields changes the result. The
  // mask keeps 27 bits and the +1 puts the id in 1 to 134217728, never 0.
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
  // Strings compare by their text and other values by their JSON form, so a filter value 5 matches
  // both the number 5 and the string "5".
  if (value.is_string()) return value.get<std::string>();
  return value.dump();
}

}  // namespace

std::optional<Vsn> parse_vsn(std::string_view text) {
  // Only these exact strings are accepted; anything else is an unknown version.
  if (text == "1.0.0") return Vsn::v1;
  if (text == "2.0.0") return Vsn::v2;
  return std::nullopt;
}

ParseOutcome parse_text(std::string_view text, Vsn vsn) {
  auto parsed = parse_json(text);
  if (!parsed) return refuse("malformed message: not JSON, or nested too deep");
  json& doc = *parsed;

  // Point into doc, or at a shared null for absent v1 fields, so the checks below serve both
  // layouts.
  const json *join_ref, *ref, *topic, *event, *payload;
  if (vsn == Vsn::v2) {
    if (!doc.is_array() || doc.size() != 5)
      return refuse("malformed message: expected [join_ref, ref, topic, event, payload]");
    join_ref = &doc[0];
    ref = &doc[1];
    topic = &doc[2];
    event = &doc[3];
    payload = &doc[4];
  } else {
    if (!doc.is_object()) return refuse("malformed message: expected an object");
    // A missing v1 field reads as null; null refs are allowed, while a null topic, event or
    // payload is refused below.
    static const json null_value;
    auto field = [&](const char* name) -> const json* {
      auto it = doc.find(name);
      return it == doc.end() ? &null_value : &*it;
    };
    join_ref = field("join_ref");
    ref = field("ref");
    topic = field("topic");
    event = field("event");
    payload = field("payload");
  }

  Inbound msg;
  std::optional<std::string> ref_text;
  bool ref_ok = read_ref(*ref, ref_text);
  // The topic is read before any check so that later refusals can echo it; a bad ref is refused
  // with neither ref nor topic, since there is no ref to answer to.
  std::string topic_text = topic->is_string() ? topic->get<std::string>() : std::string{};
  if (!ref_ok) return refuse("malformed message: bad ref");
  if (!read_ref(*join_ref, msg.join_ref))
    return refuse("malformed message: bad join_ref", ref_text, topic_text);
  // Topics must be 1 to 255 bytes.
  if (!topic->is_string() || topic_text.empty() || topic_text.size() > 255) {
    return refuse("malformed message: bad topic", ref_text);
  }
  if (!event->is_string() || event->get_ref<const std::string&>().empty()) {
    return refuse("malformed message: bad event", ref_text, topic_text);
  }
  if (!payload->is_object())
    return refuse("malformed message: payload must be an object", ref_text, topic_text);
  msg.ref = std::move(ref_text);
  msg.topic = std::move(topic_text);
  msg.event = event->get<std::string>();
  // The payload points into the local doc, which is discarded on return, so moving out of it
  // avoids copying a large object.
  msg.payload = std::move(*const_cast<json*>(payload));
  ParseOutcome out;
  out.message = std::move(msg);
  return out;
}

ParseOutcome parse_binary(std::string_view bytes) {
  // The header is one kind byte, five one-byte lengths (join_ref, ref, topic, event, metadata) and
  // one encoding byte; the fields follow in that order, and the payload is whatever remains.
  constexpr std::size_t header = 7;
  if (bytes.empty()) return refuse("malformed message: empty binary frame");
  if (static_cast<std::uint8_t>(bytes[0]) != kUserBroadcastPush) {
    return refuse("malformed message: unknown binary frame kind");
  }
  if (bytes.size() < header) return refuse("malformed message: short binary frame");
  auto len = [&](std::size_t i) {
    return static_cast<std::size_t>(static_cast<std::uint8_t>(bytes[i]));
  };
  const std::size_t join_ref_len = len(1), ref_len = len(2), topic_len = len(3), event_len = len(4),
                    meta_len = len(5);
  const std::uint8_t encoding = static_cast<std::uint8_t>(bytes[6]);
  const std::size_t fields = join_ref_len + ref_len + topic_len + event_len + meta_len;
  // e.g. lengths 1, 1, 1, 1, 0 need at least 11 bytes, and an 11-byte frame has an empty payload.
  if (bytes.size() < header + fields)
    return refuse("malformed message: binary frame shorter than its fields");
  std::size_t at = header;
  auto take = [&](std::size_t n) {
    std::string_view piece = bytes.substr(at, n);
    at += n;
    return piece;
  };
  Inbound msg;
  std::string_view join_ref = take(join_ref_len), ref = take(ref_len), topic = take(topic_len),
                   event = take(event_len);
  take(meta_len);  // metadata (persist): nothing here keeps broadcasts
  std::optional<std::string> ref_text;
  // An empty ref or join_ref is read as absent, not as an empty string.
  if (!ref.empty()) ref_text = std::string(ref);
  if (topic.empty()) return refuse("malformed message: bad topic", ref_text);
  if (event.empty()) return refuse("malformed message: bad event", ref_text, std::string(topic));
  if (encoding != kBinaryEncoding && encoding != kJsonEncoding) {
    return refuse("malformed message: unknown payload encoding", ref_text, std::string(topic));
  }
  std::string_view payload = bytes.substr(at);
  if (encoding == kJsonEncoding && !acceptable_json(payload)) {
    return refuse("malformed message: payload is not JSON", ref_text, std::string(topic));
  }
  if (!join_ref.empty()) msg.join_ref = std::string(join_ref);
  msg.ref = std::move(ref_text);
  msg.topic = std::string(topic);
  // Presented as a broadcast with an empty object payload; the client's own event and payload
  // travel untouched in user_event and user_payload.
  msg.event = "broadcast";
  msg.payload = json::object();
  msg.binary_broadcast = true;
  msg.user_event = std::string(event);
  msg.user_payload = std::string(payload);
  msg.payload_is_json = encoding == kJsonEncoding;
  ParseOutcome out;
  out.message = std::move(msg);
  return out;
}

std::string json_string(std::string_view text) {
  // Quotes and escapes the text as a JSON string; invalid UTF-8 is replaced instead of throwing.
  return json(text).dump(-1, ' ', false, json::error_handler_t::replace);
}

// topic_json and payload_json are pasted in as they are, so they must already be JSON. e.g. v2
// with join_ref "1", no ref, a topic_json of "t" with its quotes, event e and payload {} gives
// ["1",null,"t","e",{}]; v1 gives the same values as an object.
std::string encode(Vsn vsn, const std::optional<std::string>& join_ref,
                   const std::optional<std::string>& ref, std::string_view topic_json,
                   std::string_view event, std::string_view payload_json) {
  std::string jr = join_ref ? json_string(*join_ref) : "null";
  std::string r = ref ? json_string(*ref) : "null";
  std::string ev = json_string(event);
  std::string out;
  out.reserve(jr.size() + r.size() + topic_json.size() + ev.size() + payload_json.size() + 64);
  if (vsn == Vsn::v2) {
    out += '[';
    out += jr;
    out += ',';
    out += r;
    out += ',';
    out += topic_json;
    out += ',';
    out += ev;
    out += ',';
    out += payload_json;
    out += ']';
  } else {
    out += "{\"join_ref\":";
    out += jr;
    out += ",\"ref\":";
    out += r;
    out += ",\"topic\":";
    out += topic_json;
    out += ",\"event\":";
    out += ev;
    out += ",\"payload\":";
    out += payload_json;
    out += '}';
  }
  return out;
}

std::optional<std::string> encode_binary_broadcast(std::string_view topic, std::string_view event,
                                                   std::string_view payload, bool payload_is_json) {
  // Each length takes one byte, so a topic or event over 255 bytes cannot be encoded; this
  // outgoing form carries no join_ref or ref.
  if (topic.size() > 255 || event.size() > 255) return std::nullopt;
  std::string out;
  out.reserve(5 + topic.size() + event.size() + payload.size());
  // The header is kind, topic length, event length, metadata length (always 0) and encoding,
  // followed by topic, event and payload.
  out += static_cast<char>(kUserBroadcast);
  out += static_cast<char>(topic.size());
  out += static_cast<char>(event.size());
  out += static_cast<char>(0);  // no metadata
  out += static_cast<char>(payload_is_json ? kJsonEncoding : kBinaryEncoding);
  out += topic;
  out += event;
  out += payload;
  return out;
}

// payload_json is inserted unchecked and must already be JSON.
std::string broadcast_payload(std::string_view event, std::string_view payload_json) {
  std::string out = "{\"type\":\"broadcast\",\"event\":";
  out += json_string(event);
  out += ",\"payload\":";
  out += payload_json;
  out += '}';
  return out;
}

std::optional<Binding> parse_binding(const json& filter, std::string& error) {
  if (!filter.is_object()) {
    error = "postgres_changes filters must be objects";
    return std::nullopt;
  }
  Binding b;
  // An absent or null field reads as an empty string; any other non-string value makes the whole
  // filter invalid.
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
  // The event is matched case-insensitively; an absent event reads as empty and is therefore
  // refused.
  b.event = upper(*event);
  if (b.event != "*" && b.event != "INSERT" && b.event != "UPDATE" && b.event != "DELETE") {
    error = "postgres_changes event must be *, INSERT, UPDATE or DELETE";
    return std::nullopt;
  }
  // An empty schema means public.
  b.schema = schema->empty() ? std::string("public") : *schema;
  b.table = *table;
  if (b.schema.size() > 63 || b.table.size() > 63 || row->size() > 1000) {
    error = "postgres_changes filter too long";
    return std::nullopt;
  }
  if (!row->empty()) {
    // column=op.value, with op eq, neq or in; in takes (a,b,"c").
    auto eq = row->find('=');
    // The operator runs from just after the first = to the first dot after it, and the value is
    // everything past that dot, so x=eq.1.5 gives value 1.5.
    auto dot = eq == std::string::npos ? std::string::npos : row->find('.', eq);
    if (eq == std::string::npos || eq == 0 || dot == std::string::npos) {
      error = "invalid postgres_changes filter: " + *row;
      return std::nullopt;
    }
    b.filter_column = row->substr(0, eq);
    b.filter_op = row->substr(eq + 1, dot - eq - 1);
    std::string value = row->substr(dot + 1);
    // Strips one pair of surrounding double quotes; inner quotes and backslashes are left as they
    // are.
    auto unquote = [](std::string v) {
      if (v.size() >= 2 && v.front() == '"' && v.back() == '"') v = v.substr(1, v.size() - 2);
      return v;
    };
    if (b.filter_op == "eq" || b.filter_op == "neq") {
      b.filter_values.push_back(unquote(value));
    } else if (b.filter_op == "in" && value.size() >= 2 && value.front() == '(' &&
               value.back() == ')') {
      // e.g. in.(a,"b c") gives the values a and b c, and in.() gives one empty value; commas
      // inside quotes still split.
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
  // The id comes from the raw filter text, so the same filter written differently gets a different
  // id.
  b.id = binding_id(b, *row);
  // The reply echoes the client's filter object with the id added.
  b.echo = filter;
  b.echo["id"] = b.id;
  return b;
}

std::vector<std::int64_t> matching_bindings(const std::vector<Binding>& bindings,
                                            std::string_view table, std::string_view type,
                                            const json* record) {
  std::vector<std::int64_t> ids;
  for (const auto& b : bindings) {
    // A binding matches only when each part matches: event * or equal to the change type, schema
    // public or *, and table empty, * or equal to the changed table.
    if (b.event != "*" && b.event != type) continue;
    if (b.schema != "public" && b.schema != "*") continue;
    if (!b.table.empty() && b.table != "*" && b.table != table) continue;
    if (!b.filter_column.empty()) {
      // A filtered binding needs the record to be an object holding that column; otherwise it does
      // not match, whatever the operator.
      if (!record || !record->is_object()) continue;
      auto it = record->find(b.filter_column);
      if (it == record->end()) continue;
      std::string value = cell_text(*it);
      bool any =
          std::find(b.filter_values.begin(), b.filter_values.end(), value) != b.filter_values.end();
      // neq passes when the value is none of the listed values; eq and in pass when it is one of
      // them.
      if (b.filter_op == "neq" ? any : !any) continue;
    }
    // Bindings that share an id are reported once.
    if (std::find(ids.begin(), ids.end(), b.id) == ids.end()) ids.push_back(b.id);
  }
  return ids;
}

namespace {

// Falls back when the object or the key is missing or the value is not a boolean.
bool bool_at(const json& object, const char* name, bool fallback) {
  if (!object.is_object()) return fallback;
  auto it = object.find(name);
  return it != object.end() && it->is_boolean() ? it->get<bool>() : fallback;
}

const json& object_at(const json& object, const char* name) {
  // The static empty object keeps the returned reference valid and lets lookups chain through
  // missing levels.
  static const json kEmpty = json::object();
  if (!object.is_object()) return kEmpty;
  auto it = object.find(name);
  return it != object.end() && it->is_object() ? *it : kEmpty;
}

}  // namespace

Expected<JoinConfig, std::string> parse_join_config(const json& payload, std::size_t max_bindings) {
  const json& config = object_at(payload, "config");
  const json& broadcast = object_at(config, "broadcast");
  const json& presence = object_at(config, "presence");
  JoinConfig out;
  // Every flag defaults to false when the client leaves it out, private included.
  out.broadcast_self = bool_at(broadcast, "self", false);
  out.broadcast_ack = bool_at(broadcast, "ack", false);
  out.is_private = bool_at(config, "private", false);
  out.presence_enabled = bool_at(presence, "enabled", false);
  if (auto key = presence.find("key"); key != presence.end() && key->is_string()) {
    out.presence_key = key->get<std::string>();
  }
  // The key is limited to 255 bytes; an empty key is accepted.
  if (out.presence_key.size() > 255) return std::string("presence key too long");
  if (auto changes = config.find("postgres_changes");
      changes != config.end() && !changes->is_null()) {
    // A null postgres_changes counts as none; more than max_bindings entries, or the first invalid
    // filter, refuses the whole join.
    if (!changes->is_array() || changes->size() > max_bindings) {
      return "postgres_changes must be a list of at most " + std::to_string(max_bindings) +
             " filters";
    }
    for (const auto& filter : *changes) {
      std::string error;
      auto binding = parse_binding(filter, error);
      if (!binding) return error;
      out.bindings.push_back(std::move(*binding));
    }
  }
  if (payload.is_object()) {
    // The access token is read from the payload itself, not from config.
    if (auto token = payload.find("access_token"); token != payload.end() && token->is_string()) {
      out.access_token = token->get<std::string>();
    }
  }
  return out;
}

bool is_conversation_topic(std::string_view sub_topic) {
  return sub_topic.starts_with(kConversationTopicPrefix);
}

std::optional<std::string> canonical_topic(std::string_view sub_topic) {
  // Topics outside conversations are returned unchanged.
  if (!is_conversation_topic(sub_topic)) return std::string(sub_topic);
  std::string_view id = sub_topic.substr(kConversationTopicPrefix.size());
  // The id must be 36 characters, with dashes exactly at 8, 13, 18 and 23 and hex digits
  // elsewhere; upper-case hex is lowered, so two spellings of one id give the same topic.
  if (id.size() != 36) return std::nullopt;
  std::string out(kConversationTopicPrefix);
  for (std::size_t i = 0; i < id.size(); ++i) {
    char c = id[i];
    bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    if (dash != (c == '-')) return std::nullopt;
    if (c >= 'A' && c <= 'F') c = static_cast<char>(c - 'A' + 'a');
    if (!dash && !((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return std::nullopt;
    out += c;
  }
  return out;
}

Expected<std::string, BroadcastRefusal> client_broadcast(std::string_view sub_topic,
                                                         std::string_view event,
                                                         std::string_view payload,
                                                         bool payload_is_json,
                                                         std::string_view sender) {
  // The event and payload limits apply on every topic; only conversation topics get the checks
  // below.
  if (event.empty() || event.size() > 255) {
    return BroadcastRefusal{"broadcast event name must be 1 to 255 bytes"};
  }
  if (payload.size() > kMaxClientBroadcastBytes) {
    return BroadcastRefusal{"broadcast payload larger than " +
                            std::to_string(kMaxClientBroadcastBytes) + " bytes"};
  }
  if (!is_conversation_topic(sub_topic)) return std::string(payload);
  const BroadcastRefusal refusal{
      "on conversation topics clients broadcast only typing, as themselves"};
  // On a conversation topic only a JSON typing event from a known sender gets through.
  if (event != "typing" || !payload_is_json || sender.empty()) return refusal;
  auto body = parse_json(payload);
  if (!body || !body->is_object()) return refusal;
  auto user = body->find("userId");
  if (user == body->end() || !user->is_string() || *user != sender) return refusal;
  // The payload is rebuilt from the sender alone, so extra fields are dropped:
  // {"userId":"u","x":1} sent by u goes out as {"userId":"u"}.
  return json{{"userId", sender}}.dump();
}

}  // namespace tessivo::realtime
