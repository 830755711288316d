// The events Janus's event handler posts to the backend, read into the few kinds the call
// rooms follow. Janus sends them in batches (a JSON array, or one object); anything this
// backend does not follow, or that does not have the expected shape, is left out. Pure, so
// the rules are tested without a media server.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tessivo::media {

struct JanusEvent {
  enum class Kind {
    attached,    // a session attached a handle to AudioBridge with `token`
    detached,    // that handle is gone
    joined,      // participant `participant` joined `room` (also by changeroom) as `display`
    configured,  // the participant changed its settings; `display` is its name now
    left,        // the participant left `room` (by itself, kicked, or its session ended)
    kicked,      // the participant was kicked from `room`
    destroyed,   // `room` is gone
    started,     // Janus (re)started: every room and token it had is gone
  };
  Kind kind = Kind::left;
  std::uint64_t session = 0;  // 0 when Janus did not say
  std::uint64_t handle = 0;
  std::string token;
  std::string room;
  std::string participant;
  std::string display;
  std::int64_t at_us = 0;  // Janus's time stamp, microseconds since the epoch
};

struct EventBatch {
  std::vector<JanusEvent> events;
  bool valid = false;  // false: the body was not JSON, or not an object or array of objects
};

EventBatch read_events(std::string_view body);

// The AudioBridge plugin's package name, as Janus names it in handle and plugin events.
inline constexpr std::string_view kAudioBridge = "janus.plugin.audiobridge";

}  // namespace tessivo::media
