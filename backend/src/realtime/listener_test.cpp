/*
 * Checks decode_notification against a table of notification texts. Each case gives the expected
 * kind, or none when the text must be skipped, together with the decoded fields that matter for
 * that kind joined by |, so one string comparison covers several fields.
 */
#include "realtime/listener.h"

#include <gtest/gtest.h>

namespace tessivo::realtime {
namespace {

using Kind = Notification::Kind;

TEST(RealtimeListener, DecodesWhatTheDatabasePublishes) {
  struct Case {
    std::string text;
    std::optional<Kind> kind;  // nullopt: skipped
    std::string check;         // the decoded fields that matter, joined by |
  };
  // Fields a kind does not use are left out; an absent origin shows as an empty field, as in the
  // first broadcast case.
  auto fields = [](const Notification& n) {
    switch (n.kind) {
      case Kind::change:
        return n.table + "|" + n.type + "|" + n.conversation + "|" + n.body;
      case Kind::member_removed:
        return n.conversation + "|" + n.user + "|" + (n.conversation_gone ? "gone" : "kept");
      case Kind::broadcast:
        return n.topic + "|" + n.event + "|" + (n.is_private ? "private" : "public") + "|" +
               n.origin + "|" + n.body;
      case Kind::presence:
        return n.topic + "|" + (n.is_private ? "private" : "public") + "|" + n.body;
      case Kind::overflow:
        return n.overflow_id;
    }
    return std::string();
  };
  // The refused cases cover missing words, a header without event or with a non-string topic, text
  // that is not JSON, an empty overflow id, an unknown kind letter, and texts shorter than two
  // characters.
  const std::vector<Case> cases = {
      {"c messages INSERT c1\n{\"record\":{}}", Kind::change, "messages|INSERT|c1|{\"record\":{}}"},
      {"c messages INSERT\n{}", std::nullopt, ""},
      {"m c1 u1 0", Kind::member_removed, "c1|u1|kept"},
      {"m c1 u1 1", Kind::member_removed, "c1|u1|gone"},
      {"m c1", std::nullopt, ""},
      {"b "
       "{\"topic\":\"conversation:c1\",\"event\":\"typing\",\"private\":true}\n{\"userId\":\"u\"}",
       Kind::broadcast, "conversation:c1|typing|private||{\"userId\":\"u\"}"},
      {"b {\"topic\":\"t\",\"event\":\"e\",\"private\":false,\"origin\":\"n1\"}\n{}",
       Kind::broadcast, "t|e|public|n1|{}"},
      {"b {\"topic\":\"t\"}\n{}", std::nullopt, ""},
      {"b {\"topic\":5,\"event\":\"e\"}\n{}", std::nullopt, ""},
      {"b not json\n{}", std::nullopt, ""},
      {"p {\"topic\":\"t\",\"private\":true}\n{\"joins\":{}}", Kind::presence,
       "t|private|{\"joins\":{}}"},
      {"r 42", Kind::overflow, "42"},
      {"r ", std::nullopt, ""},
      {"x anything", std::nullopt, ""},
      {"c", std::nullopt, ""},
      {"", std::nullopt, ""},
  };
  for (const auto& c : cases) {
    auto n = decode_notification(c.text);
    if (!c.kind) {
      EXPECT_FALSE(n) << c.text;
      continue;
    }
    // ASSERT ends the test here, because the checks below dereference the decoded value.
    ASSERT_TRUE(n) << c.text;
    EXPECT_EQ(n->kind, *c.kind) << c.text;
    EXPECT_EQ(fields(*n), c.check) << c.text;
  }
}

}  // namespace
}  // namespace tessivo::realtime
