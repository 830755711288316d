/*
 * Checks the pure Janus readers without a media server: read_events on event batches,
 * read_admin_reply and read_plugin_reply on admin API replies, parse_admin_url on endpoint URLs,
 * and events_caller_allowed on Authorization headers. Each test feeds fixed strings and compares
 * the parsed records, codes or answers. The table-driven cases print their name or input on
 * failure, so a single broken rule is easy to find.
 */
#include "media/events.h"

#include <gtest/gtest.h>

#include "media/janus.h"
#include "media/routes.h"

namespace tessivo::media {
namespace {

using Kind = JanusEvent::Kind;

// Batches as Janus 1.1's sample event handler posts them (compact JSON, grouped).
TEST(JanusEvents, ReadsWhatTheRoomsFollow) {
  const std::string body = R"j([
    {"emitter":"tessivo","type":1,"timestamp":1,"session_id":11,"event":{"name":"created","transport":{"transport":"janus.transport.websockets","id":"4"}}},
    {"emitter":"tessivo","type":2,"timestamp":2,"session_id":11,"handle_id":22,"opaque_id":"o","event":{"name":"attached","plugin":"janus.plugin.audiobridge","opaque_id":"o","token":"tok.en.x"}},
    {"emitter":"tessivo","type":64,"timestamp":3,"session_id":11,"handle_id":22,"event":{"plugin":"janus.plugin.audiobridge","data":{"event":"joined","room":"r1","id":"p1","display":"Ann","setup":false,"muted":true}}},
    {"emitter":"tessivo","type":64,"timestamp":4,"session_id":11,"handle_id":22,"event":{"plugin":"janus.plugin.audiobridge","data":{"event":"configured","room":"r1","id":"p1","display":"Mallory","muted":true,"quality":4}}},
    {"emitter":"tessivo","type":64,"timestamp":5,"event":{"plugin":"janus.plugin.audiobridge","data":{"event":"kicked","room":"r1","id":"p1"}}},
    {"emitter":"tessivo","type":64,"timestamp":6,"event":{"plugin":"janus.plugin.audiobridge","data":{"event":"left","room":"r1","id":"p1","display":"Ann"}}},
    {"emitter":"tessivo","type":2,"timestamp":7,"session_id":11,"handle_id":22,"event":{"name":"detached","plugin":"janus.plugin.audiobridge","token":"tok.en.x"}},
    {"emitter":"tessivo","type":64,"timestamp":8,"event":{"plugin":"janus.plugin.audiobridge","data":{"event":"destroyed","room":"r1"}}},
    {"emitter":"tessivo","type":256,"subtype":1,"timestamp":9,"event":{"status":"started","info":{}}},
    {"emitter":"tessivo","type":256,"subtype":2,"timestamp":10,"event":{"status":"shutdown"}}
  ])j";
  auto batch = read_events(body);
  ASSERT_TRUE(batch.valid);
  // Ten entries give eight events: the session created entry (type 1) and the core shutdown
  // (subtype 2) are dropped, and the rest keep their batch order.
  ASSERT_EQ(batch.events.size(), 8u);
  const std::vector<Kind> kinds = {Kind::attached, Kind::joined,   Kind::configured, Kind::kicked,
                                   Kind::left,     Kind::detached, Kind::destroyed,  Kind::started};
  for (std::size_t i = 0; i < kinds.size(); ++i) EXPECT_EQ(batch.events[i].kind, kinds[i]) << i;
  const auto& attached = batch.events[0];
  EXPECT_EQ(attached.session, 11u);
  EXPECT_EQ(attached.handle, 22u);
  EXPECT_EQ(attached.token, "tok.en.x");
  const auto& joined = batch.events[1];
  EXPECT_EQ(joined.room, "r1");
  EXPECT_EQ(joined.participant, "p1");
  EXPECT_EQ(joined.display, "Ann");
  // at_us is copied from timestamp unscaled, so timestamp 3 gives 3.
  EXPECT_EQ(joined.at_us, 3);
  // A configured event carries the new display name, not the one given at join.
  EXPECT_EQ(batch.events[2].display, "Mallory");
  // The kicked entry has no handle_id, so its handle reads as 0, and it is still kept, unlike a
  // join without a handle.
  EXPECT_EQ(batch.events[3].handle, 0u);
}

// Nothing on this path is trusted: wrong shapes, other plugins and events that cannot be
// checked are left out, and the rest of the batch still counts.
TEST(JanusEvents, LeavesOutWhatItCannotUse) {
  const std::string good =
      R"({"type":64,"timestamp":3,"session_id":1,"handle_id":2,"event":{"plugin":"janus.plugin.audiobridge","data":{"event":"joined","room":"r","id":"p","display":"A"}}})";
  struct Case {
    std::string name;
    std::string event;
  };
  const std::vector<Case> cases = {
      {"another plugin",
       R"({"type":64,"session_id":1,"handle_id":2,"event":{"plugin":"janus.plugin.videoroom","data":{"event":"joined","room":"r","id":"p"}}})"},
      {"a join without its handle",
       R"({"type":64,"session_id":1,"event":{"plugin":"janus.plugin.audiobridge","data":{"event":"joined","room":"r","id":"p","display":"A"}}})"},
      {"a join without a room",
       R"({"type":64,"session_id":1,"handle_id":2,"event":{"plugin":"janus.plugin.audiobridge","data":{"event":"joined","id":"p"}}})"},
      {"a numeric room",
       R"({"type":64,"session_id":1,"handle_id":2,"event":{"plugin":"janus.plugin.audiobridge","data":{"event":"joined","room":1234,"id":"p"}}})"},
      {"a left without a participant",
       R"({"type":64,"event":{"plugin":"janus.plugin.audiobridge","data":{"event":"left","room":"r"}}})"},
      {"an unknown plugin event",
       R"({"type":64,"event":{"plugin":"janus.plugin.audiobridge","data":{"event":"talking","room":"r","id":"p"}}})"},
      {"data not an object",
       R"({"type":64,"event":{"plugin":"janus.plugin.audiobridge","data":"joined"}})"},
      {"a handle event of another plugin",
       R"({"type":2,"session_id":1,"handle_id":2,"event":{"name":"attached","plugin":"janus.plugin.echotest","token":"t"}})"},
      {"a handle event without a handle",
       R"({"type":2,"session_id":1,"event":{"name":"attached","plugin":"janus.plugin.audiobridge","token":"t"}})"},
      {"a negative handle",
       R"({"type":2,"session_id":1,"handle_id":-2,"event":{"name":"attached","plugin":"janus.plugin.audiobridge","token":"t"}})"},
      {"no event body", R"({"type":64})"},
      {"a core event other than start", R"({"type":256,"subtype":2,"event":{}})"},
      {"a string type",
       R"({"type":"64","event":{"plugin":"janus.plugin.audiobridge","data":{"event":"left","room":"r","id":"p"}}})"},
      {"a room too long to be ours",
       R"({"type":64,"event":{"plugin":"janus.plugin.audiobridge","data":{"event":"left","room":")" +
           std::string(600, 'r') + R"(","id":"p"}}})"},
      {"not an object", R"(42)"},
  };
  for (const auto& c : cases) {
    // Each bad entry is placed before the same good join, so the batch must stay valid and hold
    // exactly that one joined event: a bad element never spoils its neighbours.
    auto batch = read_events("[" + c.event + "," + good + "]");
    ASSERT_TRUE(batch.valid) << c.name;
    ASSERT_EQ(batch.events.size(), 1u) << c.name;
    EXPECT_EQ(batch.events[0].kind, Kind::joined) << c.name;
  }
  // Bodies that are not JSON, or that are JSON but neither an object nor an array, make the batch
  // invalid; "[[[[" is unterminated and fails to parse.
  for (const std::string body : {"", "not json", "\"text\"", "null", "[[[["}) {
    EXPECT_FALSE(read_events(body).valid) << body;
  }
  // A single object, not wrapped in an array, is read as a batch of one.
  EXPECT_TRUE(read_events(good).valid);
  EXPECT_EQ(read_events(good).events.size(), 1u);
}

// Replies are sorted by their janus field: a Janus error keeps its own code, and anything
// unreadable, including an error without a code, maps to kUnreachable.
TEST(JanusAdminReplies, SuccessErrorsAndAudioBridgeErrors) {
  struct Case {
    std::string name;
    std::string body;
    bool plugin;
    int code;
  };
  // plugin selects read_plugin_reply, which applies read_admin_reply first, so a Janus-level
  // refusal such as the last case's 403 comes back before any response is looked at. An
  // AudioBridge error_code inside a success reply becomes the code.
  const std::vector<Case> cases = {
      {"success",
       R"({"janus":"success","transaction":"t","data":{"plugins":["janus.plugin.audiobridge"]}})",
       false, 0},
      {"unauthorized",
       R"j({"janus":"error","transaction":"t","error":{"code":403,"reason":"Unauthorized request (wrong or missing secret/token)"}})j",
       false, 403},
      {"unknown token", R"({"janus":"error","error":{"code":470,"reason":"Token not found"}})",
       false, kUnknownToken},
      {"not json", "<html>", false, kUnreachable},
      {"neither", R"({"janus":"ack"})", false, kUnreachable},
      {"error without code", R"({"janus":"error","error":{}})", false, kUnreachable},
      {"room created",
       R"({"janus":"success","response":{"audiobridge":"created","room":"r","permanent":false}})",
       true, 0},
      {"room exists",
       R"({"janus":"success","response":{"audiobridge":"event","error_code":486,"error":"Room r already exists"}})",
       true, kRoomExists},
      {"no such room",
       R"j({"janus":"success","response":{"audiobridge":"event","error_code":485,"error":"No such room (r)"}})j",
       true, kNoSuchRoom},
      {"wrong admin key",
       R"j({"janus":"success","response":{"audiobridge":"event","error_code":489,"error":"Unauthorized (wrong admin_key)"}})j",
       true, 489},
      {"no response", R"({"janus":"success"})", true, kUnreachable},
      {"plugin call refused", R"({"janus":"error","error":{"code":403,"reason":"Unauthorized"}})",
       true, 403},
  };
  for (const auto& c : cases) {
    auto reply = c.plugin ? read_plugin_reply(c.body) : read_admin_reply(c.body);
    EXPECT_EQ(reply.code, c.code) << c.name;
    EXPECT_EQ(reply.ok(), c.code == 0) << c.name;
  }
  // cases[6] is the room created reply; its data is the response object itself, so audiobridge
  // sits at the top level.
  EXPECT_EQ(read_plugin_reply(cases[6].body).data.value("audiobridge", ""), "created");
}

TEST(JanusAdminEndpoint, HostPortAndPath) {
  // Host, port and target stay strings as written; a missing port becomes 80 and a missing path
  // becomes /.
  auto e = parse_admin_url("http://127.0.0.1:7088/admin");
  ASSERT_TRUE(e);
  EXPECT_EQ(e->host, "127.0.0.1");
  EXPECT_EQ(e->port, "7088");
  EXPECT_EQ(e->target, "/admin");
  auto bare = parse_admin_url("http://localhost");
  ASSERT_TRUE(bare);
  EXPECT_EQ(bare->port, "80");
  EXPECT_EQ(bare->target, "/");
  // Only plain http is accepted, and an empty host is refused even when a port is given.
  EXPECT_FALSE(parse_admin_url("https://127.0.0.1/admin"));
  EXPECT_FALSE(parse_admin_url("http://:7088/admin"));
}

TEST(MediaEvents, OnlyJanusWithTheEventsSecretMayPost) {
  const std::string secret = "0123456789abcdef0123456789abcdef";
  // base64 of "janus:" + secret, and of near misses.
  const std::string good = "Basic amFudXM6MDEyMzQ1Njc4OWFiY2RlZjAxMjM0NTY3ODlhYmNkZWY=";
  // These cases show the scheme word matched regardless of case and missing base64 padding
  // accepted, while another scheme, an empty or undecodable credential, or a changed credential is
  // refused.
  const std::vector<std::pair<std::string, bool>> cases = {
      {good, true},
      {"basic amFudXM6MDEyMzQ1Njc4OWFiY2RlZjAxMjM0NTY3ODlhYmNkZWY=", true},
      {"Basic amFudXM6MDEyMzQ1Njc4OWFiY2RlZjAxMjM0NTY3ODlhYmNkZWY", true},
      {"Basic amFudXM6MDEyMzQ1Njc4OWFiY2RlZjAxMjM0NTY3ODlhYmNkZWU=", false},  // last character off
      {"Basic YWRtaW46MDEyMzQ1Njc4OWFiY2RlZjAxMjM0NTY3ODlhYmNkZWY=", false},  // user "admin"
      {"Bearer amFudXM6MDEyMzQ1Njc4OWFiY2RlZjAxMjM0NTY3ODlhYmNkZWY=", false},
      {"Basic", false},
      {"Basic !!!", false},
      {"", false},
  };
  for (const auto& [header, want] : cases)
    EXPECT_EQ(events_caller_allowed(header, secret), want) << header;
  // An empty configured secret refuses even a header that matches a real secret.
  EXPECT_FALSE(events_caller_allowed(good, ""));
}

}  // namespace
}  // namespace tessivo::media
