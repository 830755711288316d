/*
 * Checks the planner end to end. Each test turns an action, a target, a raw query string,
 * preferences and an optional JSON body into a PlanInput, plans it against one shared test
 * catalogue, and inspects the SQL text and the list of bound parameters. ok() also requires that
 * every SQL token come from the planner or the catalogue. The parameterised Refusals suite instead
 * expects planning to fail with a given HTTP status and error code. values() lists parameters in
 * Builder order, with index 0 as $1, so tests can assert exact $n positions.
 */
#include "rest/plan.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "rest/testing.h"

namespace tessivo::rest {
namespace {

// The function-local static is built on first use and returned by const reference, so every test
// plans against the same catalogue.
const Catalogue& catalogue() {
  static const Catalogue cat = testing::test_catalogue();
  return cat;
}

// The fields are in positional order so tests can brace-initialise a request as {action, target,
// query, prefer, body, get_call}. The trailing fields default to no preferences, no body and a
// call that is not made by GET.
struct Request {
  Action action = Action::read;
  std::string target;
  std::string query;
  Preferences prefer = {};
  std::optional<nlohmann::json> body = std::nullopt;
  bool get_call = false;
};

// PlanInput stores only pointers to the query and the body. The parsed params are therefore copied
// into a static that outlives this call, and each call overwrites the previous request's params.
// The body pointer refers into the caller's Request.
Expected<Plan, ApiError> planned(const Request& r) {
  auto q = parse_query_params(r.query);
  EXPECT_TRUE(q) << r.query;
  static QueryParams keep;
  keep = *q;
  PlanInput in;
  in.action = r.action;
  in.target = r.target;
  in.query = &keep;
  in.prefer = r.prefer;
  in.body = r.body ? &*r.body : nullptr;
  in.get_call = r.get_call;
  return plan(catalogue(), in);
}

// Plans a request that must succeed. On failure it reports the error code and message and returns
// an empty Plan, so the later expectations fail rather than crash. foreign_sql_token must report
// nothing, which is the same property the fuzz test checks.
Plan ok(const Request& r) {
  auto p = planned(r);
  EXPECT_TRUE(p) << r.target << "?" << r.query << ": "
                 << (p ? "" : p.error().code + " " + p.error().message);
  if (!p) return {};
  EXPECT_EQ(testing::foreign_sql_token(p->sql, catalogue()), "") << p->sql;
  return *p;
}

// Shows a SQL NULL parameter as <null> so it can be told apart from any real text value.
std::vector<std::string> values(const Plan& p) {
  std::vector<std::string> out;
  for (const auto& v : p.params) out.push_back(v.value_or("<null>"));
  return out;
}

// The select list shared by the message tests: every message column plus an embedded
// message_attachments resource. The literal is split only to keep the lines short.
const std::string kMessageColumns =
    "select=id,conversation_id,sender_id,body,reply_to,client_sent_at,created_at,edited_at,deleted_"
    "at,"
    "message_attachments(id,storage_path,preview_path,file_name,mime_type,size_bytes)";

// Parameters are numbered in the order the SQL is built, not the order of the query string. The
// embed's row cap comes first, then the root filter value c1, then the root limit 51, which is why
// the ORDER BY clause ends in LIMIT $3.
TEST(Plan, LatestPageIsOneStatementWithEveryValueBound) {
  Plan p = ok({Action::read, "messages",
               kMessageColumns + "&conversation_id=eq.c1&order=created_at.desc,id.desc&limit=51"});
  EXPECT_TRUE(p.read_only);
  // The embedded attachments are capped like a top-level read ($1).
  EXPECT_EQ(values(p), (std::vector<std::string>{"1000", "c1", "51"}));
  EXPECT_NE(p.sql.find("ORDER BY t0.\"created_at\" DESC, t0.\"id\" DESC LIMIT $3"),
            std::string::npos)
      << p.sql;
  // The attachments join over both columns of the key.
  EXPECT_NE(
      p.sql.find(
          "t1.\"message_id\" = t0.\"id\" AND t1.\"conversation_id\" = t0.\"conversation_id\""),
      std::string::npos)
      << p.sql;
}

// Queries that differ only in their values must produce identical SQL text. Every value is a bound
// parameter, so the text depends only on the query's shape.
TEST(Plan, EqualShapesGiveEqualStatements) {
  Plan a = ok({Action::read, "messages", kMessageColumns + "&conversation_id=eq.one&limit=51"});
  Plan b = ok({Action::read, "messages", kMessageColumns + "&conversation_id=eq.two&limit=7"});
  EXPECT_EQ(a.sql, b.sql);
  EXPECT_NE(values(a), values(b));
}

TEST(Plan, SharedFilesWithInnerEmbedAndItsFilter) {
  Plan p = ok({Action::read, "message_attachments",
               "select=id,created_at,messages!inner(sender_id,deleted_at)&conversation_id=eq.c&"
               "messages.deleted_at="
               "is.null&or=(created_at.lt.%22T%22,and(created_at.eq.%22T%22,id.lt.I))&order="
               "created_at.desc,id.desc&"
               "limit=31"});
  EXPECT_NE(p.sql.find("INNER JOIN LATERAL"), std::string::npos);
  EXPECT_NE(p.sql.find("\"deleted_at\" IS NULL"), std::string::npos);
  EXPECT_EQ(values(p), (std::vector<std::string>{"c", "T", "T", "I", "31"}));
}

// The count preference adds a count(*) subquery. Without a limit the root is still capped at
// kMaxRows. A limit of 5000 is bound as kMaxRows, not as the number asked for.
TEST(Plan, CountsAndCapsRows) {
  Preferences count;
  count.count = true;
  Plan p = ok({Action::read, "profiles", "select=id", count});
  EXPECT_NE(p.sql.find("(SELECT count(*) FROM"), std::string::npos);
  EXPECT_EQ(values(p), (std::vector<std::string>{std::to_string(kMaxRows)}));
  Plan big = ok({Action::read, "profiles", "limit=5000"});
  EXPECT_EQ(values(big), (std::vector<std::string>{std::to_string(kMaxRows)}));
}

// Output aliases are bound after the row cap, in select order. The alias text never reaches the
// SQL, so an alias cannot change the statement's text.
TEST(Plan, AliasesTravelAsParametersNotSql) {
  Plan p = ok({Action::read, "profiles", "select=who:display_name,x:id"});
  EXPECT_EQ(values(p), (std::vector<std::string>{std::to_string(kMaxRows), "who", "x"}));
  EXPECT_EQ(p.sql.find("who"), std::string::npos);
}

// After percent-decoding, the in-list is a, "b,c" and d\. It becomes one text-array literal in
// which each element is double-quoted and the backslash is doubled, so the quoted comma stays
// inside its element.
TEST(Plan, InListsBecomeOneArrayParameter) {
  Plan p =
      ok({Action::read, "profiles", "select=id,display_name&id=in.(a,%22b%2Cc%22,d%5C)&limit=3"});
  EXPECT_EQ(values(p).at(0), "{\"a\",\"b,c\",\"d\\\\\"}");
}

// Three writes. A delete with return=representation returns only the selected user_id column. An
// insert without that preference binds its single object as a one-element JSON array and has no
// RETURNING. An update's SET reads each column from the body record aliased pgrst_body.
TEST(Plan, WritesReturnOnlyWhatIsAskedFor) {
  Preferences rep;
  rep.ret = Preferences::Return::representation;
  Plan del =
      ok({Action::remove, "conversation_members",
          "conversation_id=eq.c&user_id=eq.u&select=user_id", rep, nlohmann::json::object()});
  EXPECT_NE(del.sql.find("DELETE FROM \"public\".\"conversation_members\" AS pgrst_target WHERE"),
            std::string::npos);
  EXPECT_NE(del.sql.find("RETURNING pgrst_target.\"user_id\")"), std::string::npos) << del.sql;

  Plan minimal = ok({Action::insert,
                     "conversations",
                     "",
                     {},
                     nlohmann::json{{"id", "x"}, {"kind", "channel"}, {"name", "n"}}});
  EXPECT_FALSE(minimal.returns_rows);
  EXPECT_EQ(minimal.sql.find("RETURNING"), std::string::npos);
  EXPECT_EQ(values(minimal).at(0), R"([{"id":"x","kind":"channel","name":"n"}])");

  Plan update =
      ok({Action::update,
          "conversation_members",
          "conversation_id=eq.c&user_id=eq.u&or=(last_read_at.is.null,last_read_at.lt.%22t%22)",
          {},
          nlohmann::json{{"last_read_at", "t"}}});
  EXPECT_NE(update.sql.find("SET \"last_read_at\" = pgrst_body.\"last_read_at\""),
            std::string::npos);
}

// One function call per result shape: send_message answers an object, accept_invite a scalar,
// conversation_overview an array (and accepts order=), my_conversation_ids called by GET is
// read-only, and touch returns nothing. Arguments travel as one JSON parameter unpacked by
// json_to_record, and an argument the body omits is not named in the SQL.
TEST(Plan, FunctionCallsReadNamedArgumentsFromOneJsonParameter) {
  Plan send = ok({Action::call,
                  "send_message",
                  "",
                  {},
                  nlohmann::json{{"p_id", "m"},
                                 {"p_conversation_id", "c"},
                                 {"p_body", "hi"},
                                 {"p_attachments", nlohmann::json::array()}}});
  EXPECT_EQ(send.shape, Plan::Shape::object);
  EXPECT_NE(send.sql.find("json_to_record($1::json)"), std::string::npos);
  EXPECT_EQ(send.sql.find("\"p_client_sent_at\""), std::string::npos) << "not given, so not passed";
  Plan accept = ok({Action::call, "accept_invite", "", {}, nlohmann::json{{"code", "abc"}}});
  EXPECT_EQ(accept.shape, Plan::Shape::scalar);
  Plan overview =
      ok({Action::call, "conversation_overview", "order=kind", {}, nlohmann::json::object()});
  EXPECT_EQ(overview.shape, Plan::Shape::array);
  Plan ids = ok({Action::call, "my_conversation_ids", "", {}, std::nullopt, true});
  EXPECT_TRUE(ids.read_only);
  EXPECT_EQ(ok({Action::call, "touch", "", {}, nlohmann::json::object()}).shape,
            Plan::Shape::nothing);
}

// One refused request, with the HTTP status and error code it must produce.
struct Refusal {
  Request request;
  unsigned status;
  std::string code;
};

class Refusals : public ::testing::TestWithParam<Refusal> {};

// The p->sql message is streamed only if the assertion fails, that is, only when p unexpectedly
// holds a plan.
TEST_P(Refusals, AnswerLikePostgrest) {
  auto p = planned(GetParam().request);
  ASSERT_FALSE(p) << p->sql;
  EXPECT_EQ(p.error().status, GetParam().status) << p.error().message;
  EXPECT_EQ(p.error().code, GetParam().code) << p.error().message;
}

// The cases cover: an unknown table; unknown columns in select, filters, order and or-trees; an
// embed with no relationship or an ambiguous one (status 300); a filter on an embed that is not
// selected; refused JSON paths and full-text search; insert bodies with unknown keys, mismatched
// keys or a non-object; a limit on an update; and function calls whose argument set matches no
// function.
INSTANTIATE_TEST_SUITE_P(
    Table, Refusals,
    ::testing::Values(
        Refusal{{Action::read, "nothing_here", ""}, 404, "PGRST205"},
        Refusal{{Action::read, "messages", "select=id,nope"}, 400, "42703"},
        Refusal{{Action::read, "messages", "nope=eq.1"}, 400, "42703"},
        Refusal{{Action::read, "messages", "order=nope"}, 400, "42703"},
        Refusal{{Action::read, "messages", "or=(id.eq.1,nope.eq.2)"}, 400, "42703"},
        Refusal{{Action::read, "messages", "select=id,profiles(id)"}, 400, "PGRST200"},
        Refusal{{Action::read, "messages", "select=id,messages(id)"}, 300, "PGRST201"},
        Refusal{{Action::read, "message_attachments", "select=id&messages.deleted_at=is.null"},
                400,
                "PGRST108"},
        Refusal{{Action::read, "messages", "select=body->x"}, 400, "PGRST127"},
        Refusal{{Action::read, "messages", "body=fts.word"}, 400, "PGRST127"},
        Refusal{{Action::insert, "profiles", "", {}, nlohmann::json{{"nickname", "x"}}},
                400,
                "PGRST204"},
        Refusal{{Action::insert,
                 "profiles",
                 "",
                 {},
                 nlohmann::json::array({{{"id", "a"}}, {{"display_name", "b"}}})},
                400,
                "PGRST102"},
        Refusal{{Action::insert, "profiles", "", {}, nlohmann::json(5)}, 400, "PGRST102"},
        Refusal{{Action::update, "profiles", "limit=1", {}, nlohmann::json{{"display_name", "x"}}},
                400,
                "PGRST127"},
        Refusal{
            {Action::call, "send_message", "", {}, nlohmann::json{{"p_id", "m"}}}, 404, "PGRST202"},
        Refusal{
            {Action::call, "accept_invite", "", {}, nlohmann::json{{"code", "a"}, {"extra", 1}}},
            404,
            "PGRST202"},
        Refusal{{Action::call, "no_such_function", "", {}, nlohmann::json::object()},
                404,
                "PGRST202"}));

// A table name and a column name containing quote characters are quoted from the catalogue, with
// each double quote inside an identifier doubled. The column's name also appears as a
// single-quoted literal with its quote doubled.
TEST(Plan, NamesThatNeedQuotingAreQuotedFromTheCatalogue) {
  Plan p = ok({Action::read, "odd \"name\"", "select=%22x'y%22&%22x'y%22=eq.1"});
  EXPECT_NE(p.sql.find("\"public\".\"odd \"\"name\"\"\""), std::string::npos) << p.sql;
  EXPECT_NE(p.sql.find("'x''y'"), std::string::npos) << p.sql;
}

}  // namespace
}  // namespace tessivo::rest
