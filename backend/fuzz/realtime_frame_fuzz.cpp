// libFuzzer target: the realtime frame decoder. Every input is taken as a WebSocket frame
// of each kind a client may send (a 1.0.0 text frame, a 2.0.0 text frame, a binary
// broadcast push) and what the decoder accepts goes on through the join configuration,
// the topic's canonical form and the broadcast rules, as a socket would take it. It aborts
// when a frame the server would answer makes it write anything but valid JSON.
//
//   build/fuzz/backend/realtime_frame_fuzz -max_total_time=60 backend/fuzz/corpus/realtime_frame
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "realtime/protocol.h"

namespace {

using namespace tessivo::realtime;

void fail(const char* what, const std::string& detail) {
  std::fprintf(stderr, "realtime frame check failed: %s: %s\n", what, detail.c_str());
  std::abort();
}

void follow(const Inbound& m, Vsn vsn) {
  std::string_view topic = m.topic;
  if (topic.starts_with("realtime:")) topic.remove_prefix(9);
  auto canonical = canonical_topic(topic);
  if (canonical && is_conversation_topic(*canonical) != is_conversation_topic(topic)) {
    fail("canonical form changed the kind of topic", m.topic);
  }
  if (m.event == "phx_join") (void)parse_join_config(m.payload, 32);
  std::string payload =
      m.binary_broadcast ? m.user_payload
                         : m.payload.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  auto sent = client_broadcast(canonical.value_or(std::string(topic)),
                               m.binary_broadcast ? m.user_event : m.event, payload,
                               m.payload_is_json, "u1");
  // The reply the socket would send, with the frame's own topic, refs and reason in it.
  std::string reason = sent ? std::string("ok") : sent.error().reason;
  std::string reply =
      encode(vsn, m.join_ref, m.ref, json_string(m.topic), "phx_reply",
             nlohmann::json{{"status", "error"}, {"response", {{"reason", reason}}}}.dump(
                 -1, ' ', false, nlohmann::json::error_handler_t::replace));
  if (!nlohmann::json::accept(reply)) fail("a reply is not JSON", reply);
  if (sent && m.payload_is_json) {
    std::string frame =
        encode(vsn, std::nullopt, std::nullopt, json_string(m.topic), "broadcast",
               broadcast_payload(m.binary_broadcast ? m.user_event : m.event, *sent));
    if (!nlohmann::json::accept(frame)) fail("a broadcast frame is not JSON", frame);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view frame(reinterpret_cast<const char*>(data), size);
  for (Vsn vsn : {Vsn::v1, Vsn::v2}) {
    ParseOutcome text = parse_text(frame, vsn);
    if (text.message) follow(*text.message, vsn);
  }
  ParseOutcome binary = parse_binary(frame);
  if (binary.message) follow(*binary.message, Vsn::v2);
  return 0;
}
