/*
 * Runs read_id_field over a table of bodies. A UUID under the exact key comes back lowercased,
 * with other fields ignored. Every other body gives no id and a non-empty error. A second test
 * pins the exact error texts for a non-object body and a missing field.
 */
#include "functions/request.h"

#include <gtest/gtest.h>

namespace tessivo::functions {
namespace {

TEST(FunctionRequest, ReadsTheIdFieldOrSaysWhatIsWrong) {
  struct Case {
    std::string body;
    std::optional<std::string> id;
  };
  // Each rejected body differs from the accepted one in a single way: empty or non-JSON text, a
  // JSON array, the field absent, null or numeric, the key in other letter case, no hyphens, a
  // non-hex digit, a trailing space, or text appended after the UUID.
  const std::vector<Case> cases = {
      {R"({"conversationId":"0b6a4c1e-8f7d-4a51-9c1b-5d8e2f3a4b6c"})",
       "0b6a4c1e-8f7d-4a51-9c1b-5d8e2f3a4b6c"},
      {R"({"conversationId":"0B6A4C1E-8F7D-4A51-9C1B-5D8E2F3A4B6C","extra":[1]})",
       "0b6a4c1e-8f7d-4a51-9c1b-5d8e2f3a4b6c"},
      {"", std::nullopt},
      {"not json", std::nullopt},
      {R"(["0b6a4c1e-8f7d-4a51-9c1b-5d8e2f3a4b6c"])", std::nullopt},
      {R"({})", std::nullopt},
      {R"({"conversationId":null})", std::nullopt},
      {R"({"conversationId":42})", std::nullopt},
      {R"({"conversationid":"0b6a4c1e-8f7d-4a51-9c1b-5d8e2f3a4b6c"})", std::nullopt},
      {R"({"conversationId":"0b6a4c1e8f7d4a519c1b5d8e2f3a4b6c"})", std::nullopt},
      {R"({"conversationId":"0b6a4c1e-8f7d-4a51-9c1b-5d8e2f3a4b6g"})", std::nullopt},
      {R"({"conversationId":"0b6a4c1e-8f7d-4a51-9c1b-5d8e2f3a4b6c "})", std::nullopt},
      {R"({"conversationId":"0b6a4c1e-8f7d-4a51-9c1b-5d8e2f3a4b6c'; drop table x"})", std::nullopt},
  };
  for (const auto& c : cases) {
    auto field = read_id_field(c.body, "conversationId");
    EXPECT_EQ(field.id, c.id) << c.body;
    if (!c.id) {
      EXPECT_FALSE(field.error.empty()) << c.body;
    }
  }
}

TEST(FunctionRequest, ErrorsNameTheProblem) {
  EXPECT_EQ(read_id_field("[]", "attachmentId").error, "The body must be a JSON object");
  EXPECT_EQ(read_id_field("{}", "attachmentId").error, "attachmentId must be a UUID");
}

}  // namespace
}  // namespace tessivo::functions
