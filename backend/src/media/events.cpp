/*
 * Turns the body of a Janus event-handler POST into JanusEvent records for the audio rooms.
 * read_events parses once, without exceptions, and hands each object to read_one. read_one sorts
 * it by its numeric type into a core start, an AudioBridge handle event or an AudioBridge plugin
 * event, and appends it only if its fields pass; anything else is dropped silently. Missing or
 * mistyped fields read as an empty string or zero through three small readers, so the checks
 * reduce to tests for empty and zero.
 */
#include "media/events.h"

#include <nlohmann/json.hpp>

namespace tessivo::media {
namespace {

using nlohmann::json;

// Janus's event types (a bit mask) and the core subtype of a start.
constexpr int kHandleType = 2;
constexpr int kPluginType = 64;
constexpr int kCoreType = 256;
constexpr int kCoreStartup = 1;

// Ids, names and tokens have bounded lengths; longer ones are not ours.
constexpr std::size_t kMaxText = 512;

// A text longer than 512 bytes reads as empty, so the emptiness checks after it drop the event: a
// 600-character room is left out just like a missing one.
std::string text(const json& object, const char* name) {
  auto it = object.find(name);
  if (it == object.end() || !it->is_string()) return {};
  const auto& value = it->get_ref<const std::string&>();
  return value.size() <= kMaxText ? value : std::string();
}

// Only non-negative integers count; a handle_id of -2 reads as 0, and the handle event is then
// dropped.
std::uint64_t id(const json& object, const char* name) {
  auto it = object.find(name);
  return it != object.end() && it->is_number_unsigned() ? it->get<std::uint64_t>() : 0;
}

std::int64_t integer(const json& object, const char* name) {
  auto it = object.find(name);
  return it != object.end() && it->is_number_integer() ? it->get<std::int64_t>() : 0;
}

void read_one(const json& e, std::vector<JanusEvent>& out) {
  if (!e.is_object()) return;
  auto body = e.find("event");
  if (body == e.end() || !body->is_object()) return;
  JanusEvent event;
  event.session = id(e, "session_id");
  event.handle = id(e, "handle_id");
  event.at_us = integer(e, "timestamp");
  // A type sent as a string, such as "64", reads as 0 and matches no branch.
  const int type = static_cast<int>(integer(e, "type"));

  if (type == kCoreType) {
    if (integer(e, "subtype") != kCoreStartup) return;
    event.kind = JanusEvent::Kind::started;
    out.push_back(std::move(event));
    return;
  }
  if (type == kHandleType) {
    if (text(*body, "plugin") != kAudioBridge || event.handle == 0) return;
    auto name = text(*body, "name");
    if (name == "attached") {
      event.kind = JanusEvent::Kind::attached;
    } else if (name == "detached") {
      event.kind = JanusEvent::Kind::detached;
    } else {
      return;
    }
    event.token = text(*body, "token");
    out.push_back(std::move(event));
    return;
  }
  if (type != kPluginType || text(*body, "plugin") != kAudioBridge) return;
  auto data = body->find("data");
  if (data == body->end() || !data->is_object()) return;
  auto name = text(*data, "event");
  event.room = text(*data, "room");
  if (event.room.empty()) return;
  // destroyed needs only the room; every other room event also needs a participant id.
  if (name == "destroyed") {
    event.kind = JanusEvent::Kind::destroyed;
    out.push_back(std::move(event));
    return;
  }
  event.participant = text(*data, "id");
  if (event.participant.empty()) return;
  event.display = text(*data, "display");
  if (name == "joined") {
    event.kind = JanusEvent::Kind::joined;
  } else if (name == "configured") {
    event.kind = JanusEvent::Kind::configured;
  } else if (name == "left") {
    event.kind = JanusEvent::Kind::left;
  } else if (name == "kicked") {
    event.kind = JanusEvent::Kind::kicked;
  } else {
    return;
  }
  // A session's own events must name the handle they came from, or nothing can be checked.
  if ((event.kind == JanusEvent::Kind::joined || event.kind == JanusEvent::Kind::configured) &&
      event.handle == 0)
    return;
  out.push_back(std::move(event));
}

}  // namespace

EventBatch read_events(std::string_view body) {
  EventBatch batch;
  // On a parse failure, parse returns a discarded value that is neither an object nor an array,
  // which leaves valid false. Any array counts as valid, even if read_one skips some of its
  // elements.
  auto value = json::parse(body, nullptr, false);
  if (value.is_object()) {
    batch.valid = true;
    read_one(value, batch.events);
  } else if (value.is_array()) {
    batch.valid = true;
    for (const auto& e : value) read_one(e, batch.events);
  }
  return batch;
}

}  // namespace tessivo::media
