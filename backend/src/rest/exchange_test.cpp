/*
 * Table-driven tests of exchange's steps: each case pairs an input with the expected success value
 * or error code and status. Each loop asserts the success or failure side first, so later reads of
 * the value or of error() only run on the matching side. Together they pin the path rules, the
 * method-to-action mapping, the answer shaping with its Content-Range values, the keep decisions
 * for writes, and the token refusals.
 */
#include "rest/exchange.h"

#include <gtest/gtest.h>

namespace tessivo::rest {
namespace {

// total stays empty unless given, so a read's Content-Range shows "*" as its total.
Executed executed(std::string body, long long rows, std::optional<long long> total = {}) {
  Executed e;
  e.body = std::move(body);
  e.rows = rows;
  e.total = total;
  return e;
}

TEST(RestExchange, PathNamesATableOrAFunction) {
  struct Case {
    std::string path;
    bool call;
    std::string name;  // "" when refused
    std::string code;
  };
  const std::vector<Case> cases = {
      {"/rest/v1/messages", false, "messages", ""},
      {"/rest/v1/rpc/send_message", true, "send_message", ""},
      {"/rest/v1/odd%20name", false, "odd name", ""},
      {"/rest/v1/", false, "", "PGRST126"},
      {"/rest/v1/rpc/", true, "", "PGRST125"},
      {"/rest/v1/messages/1", false, "", "PGRST125"},
      {"/rest/v1/bad%00name", false, "", "PGRST125"},
      {"/rest/v1/bad%zz", false, "", "PGRST125"},
  };
  for (const auto& c : cases) {
    auto t = parse_target(c.path);
    // Every refused path answers 404, whatever its code.
    if (c.name.empty()) {
      ASSERT_FALSE(t) << c.path;
      EXPECT_EQ(t.error().code, c.code) << c.path;
      EXPECT_EQ(t.error().status, 404u) << c.path;
    } else {
      // The streamed message is only evaluated when the assertion fails, so t.error() is read only
      // for a refused target.
      ASSERT_TRUE(t) << c.path << ": " << t.error().message;
      EXPECT_EQ(t->call, c.call) << c.path;
      EXPECT_EQ(t->name, c.name) << c.path;
    }
  }
}

TEST(RestExchange, MethodChoosesWhatIsAskedOfTheTarget) {
  struct Case {
    std::string method;
    bool call;
    std::optional<Action> want;
    bool get_call;
    std::string code;
    unsigned status;
  };
  // An empty code and a status of 0 mark the cases that are accepted.
  const std::vector<Case> cases = {
      {"GET", false, Action::read, false, "", 0},
      {"HEAD", false, Action::read, false, "", 0},
      {"POST", false, Action::insert, false, "", 0},
      {"PATCH", false, Action::update, false, "", 0},
      {"DELETE", false, Action::remove, false, "", 0},
      {"PUT", false, std::nullopt, false, "PGRST127", 400},
      {"TRACE", false, std::nullopt, false, "PGRST117", 405},
      {"POST", true, Action::call, false, "", 0},
      {"GET", true, Action::call, true, "", 0},
      {"HEAD", true, Action::call, true, "", 0},
      {"DELETE", true, std::nullopt, false, "PGRST101", 405},
  };
  for (const auto& c : cases) {
    auto intent = intent_for(c.method, Target{c.call, "x"});
    std::string label = c.method + (c.call ? " rpc" : " table");
    // A missing expected action marks a refusal, whose code and status are then checked.
    if (!c.want) {
      ASSERT_FALSE(intent) << label;
      EXPECT_EQ(intent.error().code, c.code) << label;
      EXPECT_EQ(intent.error().status, c.status) << label;
      continue;
    }
    ASSERT_TRUE(intent) << label;
    EXPECT_EQ(intent->action, *c.want) << label;
    EXPECT_EQ(intent->get_call, c.get_call) << label;
  }
}

TEST(RestExchange, AnswerFollowsActionShapeAndRows) {
  struct Case {
    std::string name;
    AnswerShape shape;
    Executed executed;
    unsigned status;  // 0: refused with PGRST116
    std::string body;
    std::string content_range;  // "" when absent
  };
  auto shape = [](Action action, Plan::Shape s, bool rows, bool single, std::int64_t offset = 0) {
    AnswerShape a;
    a.action = action;
    a.shape = s;
    a.returns_rows = rows;
    a.single = single;
    a.offset = offset;
    return a;
  };
  using S = Plan::Shape;
  // "read a page" traces offset 10 with 2 rows and a total of 5 to "10-11/5". "delete one of two"
  // is refused under single even though it returns no rows.
  const std::vector<Case> cases = {
      {"read a page", shape(Action::read, S::array, true, false, 10), executed("[1,2]", 2, 5), 200,
       "[1,2]", "10-11/5"},
      {"read nothing", shape(Action::read, S::array, true, false), executed("[]", 0), 200, "[]",
       "*/*"},
      {"read one object", shape(Action::read, S::array, true, true), executed("[{\"a\":1}]", 1),
       200, "{\"a\":1}", ""},
      {"read one of none", shape(Action::read, S::array, true, true), executed("[]", 0), 0, "", ""},
      {"insert returning", shape(Action::insert, S::array, true, false), executed("[{}]", 1), 201,
       "[{}]", "*/*"},
      {"insert minimal", shape(Action::insert, S::array, false, false), executed("", 1), 201, "",
       "*/*"},
      {"update minimal", shape(Action::update, S::array, false, false), executed("", 3), 204, "",
       "0-2/*"},
      {"delete one of two", shape(Action::remove, S::array, false, true), executed("", 2), 0, "",
       ""},
      {"call void", shape(Action::call, S::nothing, true, false), executed("null", 1), 204, "", ""},
      {"call scalar", shape(Action::call, S::scalar, true, false), executed("\"7\"", 1), 200,
       "\"7\"", ""},
      {"call row of none", shape(Action::call, S::object, true, false), executed("[]", 0), 200,
       "null", ""},
      {"call rows as one", shape(Action::call, S::array, true, true), executed("[1,2]", 2), 0, "",
       ""},
  };
  for (const auto& c : cases) {
    auto answer = shape_answer(c.shape, c.executed);
    // A refusal's details repeat the row count, e.g. "The result contains 2 rows".
    if (c.status == 0) {
      ASSERT_FALSE(answer) << c.name;
      EXPECT_EQ(answer.error().code, "PGRST116") << c.name;
      EXPECT_EQ(answer.error().details.value_or(""),
                "The result contains " + std::to_string(c.executed.rows) + " rows")
          << c.name;
      continue;
    }
    ASSERT_TRUE(answer) << c.name << ": " << answer.error().message;
    EXPECT_EQ(answer->status, c.status) << c.name;
    EXPECT_EQ(answer->body, c.body) << c.name;
    // An absent header compares as the empty string, which matches an empty expected value.
    EXPECT_EQ(std::string(answer->headers.get("Content-Range").value_or("")), c.content_range)
        << c.name;
  }
}

TEST(RestExchange, PreferencesAppliedAreReported) {
  // The default AnswerShape is a read of an array, so the answer succeeds; only the joined order
  // of the preferences is checked here.
  AnswerShape shape;
  shape.preferences_applied = {"return=representation", "count=exact"};
  auto answer = shape_answer(shape, executed("[]", 0, 0));
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->headers.get("Preference-Applied").value_or(""),
            "return=representation, count=exact");
}

TEST(RestExchange, WritesThatMustChangeOneRowAreUndoneOtherwise) {
  struct Case {
    Action action;
    bool single, rollback;
    // keep_one and keep_two are the decision's verdict after 1 and 2 changed rows.
    std::optional<bool> keep_one, keep_two;  // nullopt: no decision (pipelined commit)
  };
  // A read under single gets no decision because it is not a write; under rollback every action
  // discards, whatever the count.
  const std::vector<Case> cases = {
      {Action::insert, false, false, std::nullopt, std::nullopt},
      {Action::read, true, false, std::nullopt, std::nullopt},
      {Action::update, true, false, true, false},
      {Action::remove, true, false, true, false},
      {Action::insert, false, true, false, false},
      {Action::read, false, true, false, false},
  };
  for (const auto& c : cases) {
    // Asserts first whether a decision exists, since only then can it be called.
    auto keep = keep_decision(Intent{c.action, false}, c.single, c.rollback);
    ASSERT_EQ(static_cast<bool>(keep), c.keep_one.has_value()) << int(c.action);
    if (!keep) continue;
    EXPECT_EQ(keep(executed("", 1)), *c.keep_one) << int(c.action);
    EXPECT_EQ(keep(executed("", 2)), *c.keep_two) << int(c.action);
  }
}

TEST(RestExchange, BadTokensAreNamedAsPostgrestNamesThem) {
  struct Case {
    auth::JwtStatus problem;
    std::string header;
    std::string message;
  };
  // "Bearer " leaves an empty token, and "a.b" has 2 parts. A malformed "a.b.c" falls through to
  // the undecodable message.
  const std::vector<Case> cases = {
      {auth::JwtStatus::expired, "Bearer a.b.c", "JWT expired"},
      {auth::JwtStatus::bad_signature, "Bearer a.b.c", "JWT cryptographic operation failed"},
      {auth::JwtStatus::malformed, "Bearer ", "Empty JWT is sent in Authorization header"},
      {auth::JwtStatus::malformed, "Bearer a.b", "Expected 3 parts in JWT; got 2"},
      {auth::JwtStatus::malformed, "Bearer a.b.c", "JWT couldn't be decoded"},
  };
  // Every refusal is 401 and carries one header whose value repeats the message inside an
  // invalid_token Bearer challenge.
  for (const auto& c : cases) {
    auth::CallerResult who;
    who.problem = c.problem;
    ApiError e = jwt_error(who, c.header);
    EXPECT_EQ(e.status, 401u);
    EXPECT_EQ(e.message, c.message);
    ASSERT_EQ(e.headers.size(), 1u);
    EXPECT_EQ(e.headers[0].second,
              "Bearer error=\"invalid_token\", error_description=\"" + c.message + "\"");
  }
}

}  // namespace
}  // namespace tessivo::rest
