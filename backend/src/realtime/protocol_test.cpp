/*
 * Runs the realtime protocol functions through table-driven gtest cases: reading 1.0.0 and 2.0.0
 * text frames and binary kind-3 pushes, encoding text frames and kind-4 broadcasts, matching
 * postgres_changes bindings, reading join configs, putting conversation topics in canonical form,
 * and screening client broadcasts. Each table pairs an input with the exact outcome expected, so a
 * changed refusal message or accepted shape fails as a named case.
 */
#include "realtime/protocol.h"

#include <gtest/gtest.h>

#include "realtime/hub.h"

namespace tessivo::realtime {
namespace {

using nlohmann::json;

TEST(RealtimeProtocol, ReadsBothSerializerVersions) {
  auto v2 = parse_text(R"(["3","4","realtime:room","phx_join",{"config":{}}])", Vsn::v2);
  ASSERT_TRUE(v2.message);
  EXPECT_EQ(v2.message->join_ref, "3");
  EXPECT_EQ(v2.message->ref, "4");
  EXPECT_EQ(v2.message->topic, "realtime:room");
  EXPECT_EQ(v2.message->event, "phx_join");

  // The 1.0.0 object carries no join_ref, so it stays empty, and the numeric ref 7 is read back as
  // the string "7".
  auto v1 = parse_text(R"({"topic":"phoenix","event":"heartbeat","payload":{},"ref":7})", Vsn::v1);
  ASSERT_TRUE(v1.message);
  EXPECT_FALSE(v1.message->join_ref);
  EXPECT_EQ(v1.message->ref, "7");
}

TEST(RealtimeProtocol, RefusesMalformedFramesAndKeepsWhatItCouldRead) {
  struct Case {
    const char* text;
    Vsn vsn;
    std::optional<std::string> ref;
  };
  // A ref is expected only where the frame is a five-element array whose ref is a string, even
  // though the empty topic, empty event or array payload then refuses it. A four-element array, an
  // object ref, or a 1.0.0 socket sending an array yields no ref.
  const Case cases[] = {
      {"", Vsn::v2, std::nullopt},
      {"not json", Vsn::v2, std::nullopt},
      {R"({"topic":"t"})", Vsn::v2, std::nullopt},
      {R"([null,"1","t","e"])", Vsn::v2, std::nullopt},
      {R"([null,"1","","e",{}])", Vsn::v2, "1"},
      {R"([null,"1","t","",{}])", Vsn::v2, "1"},
      {R"([null,"1","t","e",[]])", Vsn::v2, "1"},
      {R"([null,{"x":1},"t","e",{}])", Vsn::v2, std::nullopt},
      {R"(["r","1","t","e",{}])", Vsn::v1, std::nullopt},
  };
  for (const auto& c : cases) {
    auto out = parse_text(c.text, c.vsn);
    EXPECT_FALSE(out.message) << c.text;
    EXPECT_FALSE(out.error.empty()) << c.text;
    EXPECT_EQ(out.ref, c.ref) << c.text;
  }
}

// Builds a kind-3 frame: the kind byte, one length byte each for join_ref, ref, topic, event and
// meta, the encoding byte, then the pieces back to back. The payload has no length byte and runs
// to the end. For "1","2","topic","ev","" with "{}" that is 7 header bytes, 9 field bytes and 2
// payload bytes.
std::string push_frame(std::string_view join_ref, std::string_view ref, std::string_view topic,
                       std::string_view event, std::string_view meta, std::uint8_t encoding,
                       std::string_view payload) {
  std::string out;
  out += static_cast<char>(3);
  for (auto piece : {join_ref, ref, topic, event, meta}) out += static_cast<char>(piece.size());
  out += static_cast<char>(encoding);
  for (auto piece : {join_ref, ref, topic, event, meta, payload}) out += piece;
  return out;
}

TEST(RealtimeProtocol, ReadsBinaryBroadcastPushes) {
  // "rööm" holds multi-byte UTF-8 characters, so the length byte counts bytes, not characters.
  // Encoding 1 marks a JSON payload.
  auto json_push =
      parse_binary(push_frame("1", "2", "realtime:rööm", "typing", "", 1, R"({"userId":"u"})"));
  ASSERT_TRUE(json_push.message) << json_push.error;
  EXPECT_TRUE(json_push.message->binary_broadcast);
  EXPECT_EQ(json_push.message->topic, "realtime:rööm");
  EXPECT_EQ(json_push.message->user_event, "typing");
  EXPECT_EQ(json_push.message->user_payload, R"({"userId":"u"})");
  EXPECT_TRUE(json_push.message->payload_is_json);

  // The string is built with an explicit length so its leading NUL is kept. Encoding 0 marks raw
  // bytes, which are passed through undecoded.
  auto raw = parse_binary(
      push_frame("", "", "t", "bytes", R"({"persist":true})", 0, std::string("\0\1\2", 3)));
  ASSERT_TRUE(raw.message) << raw.error;
  EXPECT_FALSE(raw.message->payload_is_json);
  EXPECT_EQ(raw.message->user_payload.size(), 3u);

  // This frame is 18 bytes and its fields end at byte 16. The cuts 0 to 15 each end inside the
  // header or a field, so every one must be refused.
  std::string whole = push_frame("1", "2", "topic", "ev", "", 1, "{}");
  for (std::size_t cut = 0; cut + 2 < whole.size(); ++cut) {
    // Every truncation short of the payload is refused, never read past the end.
    auto out = parse_binary(std::string_view(whole).substr(0, cut));
    EXPECT_FALSE(out.message) << cut;
  }
  // A JSON-marked payload that does not parse, an unknown encoding byte and a lone server kind
  // byte 4 are all refused.
  EXPECT_FALSE(parse_binary(push_frame("1", "2", "t", "e", "", 1, "{not json")).message);
  EXPECT_FALSE(parse_binary(push_frame("1", "2", "t", "e", "", 7, "{}")).message);
  EXPECT_FALSE(parse_binary(std::string(1, '\x04')).message);
}

TEST(RealtimeProtocol, EncodesFramesClientsDecode) {
  // The quote makes json_string escape it. encode inserts the escaped text as it is.
  std::string topic = json_string("realtime:a\"b");
  EXPECT_EQ(
      encode(Vsn::v2, std::nullopt, std::string("5"), topic, "phx_reply", R"({"status":"ok"})"),
      R"([null,"5","realtime:a\"b","phx_reply",{"status":"ok"}])");
  // A 1.0.0 frame is an object, and the absent ref becomes JSON null rather than a missing key.
  auto v1 = json::parse(encode(Vsn::v1, std::string("1"), std::nullopt, topic, "broadcast",
                               broadcast_payload("typing", R"({"userId":"u"})")));
  EXPECT_EQ(v1["topic"], "realtime:a\"b");
  EXPECT_EQ(v1["payload"]["event"], "typing");
  EXPECT_EQ(v1["payload"]["payload"]["userId"], "u");
  EXPECT_TRUE(v1["ref"].is_null());

  // Byte 1 holds the topic length, 10 for "realtime:t". After the five header bytes, topic, event
  // and payload follow with nothing between them.
  auto binary = encode_binary_broadcast("realtime:t", "ev", "{}", true);
  ASSERT_TRUE(binary);
  EXPECT_EQ(static_cast<std::uint8_t>((*binary)[0]), 4);
  EXPECT_EQ((*binary)[1], 10);
  EXPECT_EQ(binary->substr(5), "realtime:tev{}");
  // A 256-byte topic cannot fit in a one-byte length, so no frame is produced.
  EXPECT_FALSE(encode_binary_broadcast(std::string(256, 't'), "ev", "{}", true));
}

TEST(RealtimeBindings, MatchTableEventAndRowFilter) {
  std::string error;
  // Asserts that each filter here is accepted, then returns the parsed binding.
  auto parse = [&](json filter) {
    auto b = parse_binding(filter, error);
    EXPECT_TRUE(b) << error;
    return *b;
  };
  // The lower-case "update" is accepted. The "in" filter lists a plain value and a quoted one.
  std::vector<Binding> bindings{
      parse({{"event", "INSERT"}, {"schema", "public"}, {"table", "messages"}}),
      parse({{"event", "*"}, {"schema", "public"}, {"table", "call_participants"}}),
      parse({{"event", "update"},
             {"schema", "public"},
             {"table", "messages"},
             {"filter", "conversation_id=eq.c1"}}),
      parse({{"event", "UPDATE"},
             {"schema", "public"},
             {"table", "messages"},
             {"filter", "sender_id=in.(a,\"b\")"}}),
  };
  // The same filter gets the same id on any socket, and distinct filters distinct ids.
  EXPECT_EQ(bindings[0].id,
            parse({{"event", "INSERT"}, {"schema", "public"}, {"table", "messages"}}).id);
  EXPECT_NE(bindings[0].id, bindings[1].id);
  EXPECT_EQ(bindings[0].echo["id"], bindings[0].id);

  json row{{"conversation_id", "c1"}, {"sender_id", "b"}};
  // For INSERT on messages, only the first binding matches, because the second names another
  // table. For UPDATE, the row's conversation_id c1 satisfies the eq filter and its sender_id b is
  // in the list. The ids come back in binding order.
  EXPECT_EQ(matching_bindings(bindings, "messages", "INSERT", &row),
            std::vector<std::int64_t>{bindings[0].id});
  EXPECT_EQ(matching_bindings(bindings, "messages", "UPDATE", &row),
            (std::vector<std::int64_t>{bindings[2].id, bindings[3].id}));
  json other{{"conversation_id", "c2"}, {"sender_id", "z"}};
  EXPECT_TRUE(matching_bindings(bindings, "messages", "UPDATE", &other).empty());
  // A null record is enough here because the matching binding has no row filter.
  EXPECT_EQ(matching_bindings(bindings, "call_participants", "UPDATE", nullptr),
            std::vector<std::int64_t>{bindings[1].id});
  EXPECT_TRUE(matching_bindings(bindings, "profiles", "INSERT", nullptr).empty());

  // Refused: a filter that is not an object, a TRUNCATE event, an unknown operator, a filter
  // without '=', and a non-string schema.
  for (json bad : {json("x"), json{{"event", "TRUNCATE"}, {"schema", "public"}},
                   json{{"event", "*"}, {"schema", "public"}, {"filter", "id=like.x"}},
                   json{{"event", "*"}, {"schema", "public"}, {"filter", "noequals"}},
                   json{{"event", "*"}, {"schema", 5}}}) {
    EXPECT_FALSE(parse_binding(bad, error)) << bad.dump();
  }
}

TEST(RealtimeJoin, ReadsTheJoinConfig) {
  struct Case {
    std::string name;
    json payload;
    std::string error;  // "" when accepted
    std::string check;  // private|self|ack|presence|key|bindings|token
  };
  // Flattens a JoinConfig into one pipe-separated string, so each case is checked with a single
  // comparison.
  auto fields = [](const JoinConfig& c) {
    return std::string(c.is_private ? "private" : "public") + "|" +
           (c.broadcast_self ? "self" : "-") + "|" + (c.broadcast_ack ? "ack" : "-") + "|" +
           (c.presence_enabled ? "presence" : "-") + "|" + c.presence_key + "|" +
           std::to_string(c.bindings.size()) + "|" + c.access_token.value_or("-");
  };
  json change{{"event", "INSERT"}, {"schema", "public"}, {"table", "messages"}};
  // parse_join_config is called with a limit of 2 bindings. A single filter object given where a
  // list belongs gets the same refusal as three filters, and a refused filter's reason is passed
  // through as the join's refusal.
  const std::vector<Case> cases = {
      {"nothing", json::object(), "", "public|-|-|-||0|-"},
      {"everything",
       {{"config",
         {{"private", true},
          {"broadcast", {{"self", true}, {"ack", true}}},
          {"presence", {{"enabled", true}, {"key", "k1"}}},
          {"postgres_changes", {change, change}}}},
        {"access_token", "t"}},
       "",
       "private|self|ack|presence|k1|2|t"},
      {"wrong types count as absent",
       {{"config", {{"private", "yes"}, {"broadcast", 5}, {"presence", {{"key", 7}}}}},
        {"access_token", 3}},
       "",
       "public|-|-|-||0|-"},
      {"config not an object", {{"config", "x"}}, "", "public|-|-|-||0|-"},
      {"changes null", {{"config", {{"postgres_changes", nullptr}}}}, "", "public|-|-|-||0|-"},
      {"key too long",
       {{"config", {{"presence", {{"key", std::string(256, 'k')}}}}}},
       "presence key too long",
       ""},
      {"changes not a list",
       {{"config", {{"postgres_changes", change}}}},
       "postgres_changes must be a list of at most 2 filters",
       ""},
      {"too many changes",
       {{"config", {{"postgres_changes", {change, change, change}}}}},
       "postgres_changes must be a list of at most 2 filters",
       ""},
      {"bad change",
       {{"config", {{"postgres_changes", {json{{"event", "TRUNCATE"}}}}}}},
       "postgres_changes event must be *, INSERT, UPDATE or DELETE",
       ""},
  };
  for (const auto& c : cases) {
    auto config = parse_join_config(c.payload, 2);
    if (!c.error.empty()) {
      ASSERT_FALSE(config) << c.name;
      EXPECT_EQ(config.error(), c.error) << c.name;
      continue;
    }
    ASSERT_TRUE(config) << c.name << ": " << config.error();
    EXPECT_EQ(fields(*config), c.check) << c.name;
  }
}

TEST(RealtimeTopics, OneConversationIsOneTopic) {
  const std::string id = "0f8fad5b-d9cb-469f-a165-70867728950e";
  struct Case {
    std::string sub_topic;
    std::optional<std::string> canonical;
  };
  // Upper-case hex is lowered. A trailing space, a UUID without hyphens, an empty id and a non-hex
  // last character are refused. Other topics, including "Conversation:" with a capital, come back
  // unchanged.
  const std::vector<Case> cases = {
      {"conversation:" + id, "conversation:" + id},
      {"conversation:0F8FAD5B-D9CB-469F-A165-70867728950E", "conversation:" + id},
      {"conversation:" + id + " ", std::nullopt},
      {"conversation:0f8fad5bd9cb469fa16570867728950e", std::nullopt},
      {"conversation:", std::nullopt},
      {"conversation:" + id.substr(0, 35) + "g", std::nullopt},
      {"lobby:Deck-1", "lobby:Deck-1"},
      {"Conversation:" + id, "Conversation:" + id},  // not a conversation topic at all
  };
  for (const auto& c : cases) EXPECT_EQ(canonical_topic(c.sub_topic), c.canonical) << c.sub_topic;
}

TEST(RealtimeBroadcasts, ClientsSendOnlyTypingAsThemselvesOnConversations) {
  const std::string topic = "conversation:0f8fad5b-d9cb-469f-a165-70867728950e";
  struct Case {
    std::string name, sub_topic, event, payload;
    bool is_json;
    std::optional<std::string> delivered;  // nullopt: refused
  };
  // The sender is "u1". A typing payload is cut down to userId alone. The oversized case is valid
  // JSON, whitespace followed by 1, of 32770 bytes against a limit of 32768, so its refusal comes
  // from its size, not from parsing.
  const std::vector<Case> cases = {
      {"typing as self", topic, "typing", R"({"userId":"u1"})", true, R"({"userId":"u1"})"},
      {"typing with extras", topic, "typing", R"({"userId":"u1","x":[1]})", true,
       R"({"userId":"u1"})"},
      {"typing as another", topic, "typing", R"({"userId":"u2"})", true, std::nullopt},
      {"typing without a user", topic, "typing", R"({})", true, std::nullopt},
      {"typing as raw bytes", topic, "typing", "u1", false, std::nullopt},
      {"member-removed", topic, "member-removed", R"({"memberId":"u2"})", true, std::nullopt},
      {"channel-deleted", topic, "channel-deleted", "{}", true, std::nullopt},
      {"file-deleted", topic, "file-deleted", R"({"path":"x"})", true, std::nullopt},
      {"anything on another topic", "lobby", "cheer", R"({"n":1})", true, R"({"n":1})"},
      {"too large anywhere", "lobby", "cheer", std::string(kMaxClientBroadcastBytes + 1, ' ') + "1",
       true, std::nullopt},
      {"no event", "lobby", "", "{}", true, std::nullopt},
  };
  for (const auto& c : cases) {
    auto out = client_broadcast(c.sub_topic, c.event, c.payload, c.is_json, "u1");
    if (!c.delivered) {
      EXPECT_FALSE(out) << c.name;
      continue;
    }
    ASSERT_TRUE(out) << c.name << ": " << out.error().reason;
    EXPECT_EQ(*out, *c.delivered) << c.name;
  }
}

}  // namespace
}  // namespace tessivo::realtime
