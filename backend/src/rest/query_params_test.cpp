/*
 * Exercises the query-string parser end to end through parse_query_params: select trees with
 * embeds, hints, aliases and join types; top-level filters whose decoded values are kept verbatim;
 * quoted values inside or/and trees and in-lists; order, limit and offset per embedding level;
 * leftover parameters as function arguments; and refusals with an HTTP status and PostgREST code.
 * Most tests go through parsed, which reports a failed parse with its message and details and
 * returns a default QueryParams, so the assertions that follow fail on empty vectors instead of
 * reading an error as a value.
 */
#include "rest/query_params.h"

#include <gtest/gtest.h>

#include "http/query.h"

namespace tessivo::rest {
namespace {

QueryParams parsed(std::string_view query) {
  auto q = parse_query_params(query);
  // EXPECT rather than ASSERT because gtest's ASSERT macros only work in functions returning void,
  // and this helper returns a value.
  EXPECT_TRUE(q) << query << ": "
                 << (q ? "" : q.error().message + " / " + q.error().details.value_or(""));
  return q ? *q : QueryParams{};
}

TEST(QueryParams, SelectWithEmbeddedResources) {
  auto q = parsed(
      "select=id,body,message_attachments(id,storage_path),sender:messages!inner(sender_id,deleted_"
      "at)");
  ASSERT_EQ(q.select.size(), 4u);
  EXPECT_EQ(q.select[0].kind, SelectItem::Kind::column);
  EXPECT_EQ(q.select[2].kind, SelectItem::Kind::relation);
  EXPECT_EQ(q.select[2].name, "message_attachments");
  ASSERT_EQ(q.select[2].children.size(), 2u);
  EXPECT_EQ(q.select[2].children[1].name, "storage_path");
  EXPECT_EQ(q.select[3].alias, "sender");
  EXPECT_EQ(q.select[3].name, "messages");
  EXPECT_EQ(q.select[3].join, JoinType::inner);
  // `!inner` is recognised as a join type, so it does not fill the hint.
  EXPECT_FALSE(q.select[3].hint);
}

TEST(QueryParams, SelectDefaultsToStarAndKeepsHintsAndAliases) {
  // An empty query still yields one select item, a star.
  EXPECT_EQ(parsed("").select.at(0).kind, SelectItem::Kind::star);
  auto q = parsed("select=*,author:profiles!messages_sender_fkey!left(*),n:display_name");
  // With two bangs the first is the hint and the second the join type.
  EXPECT_EQ(q.select[1].hint, "messages_sender_fkey");
  EXPECT_EQ(q.select[1].join, JoinType::left);
  EXPECT_EQ(q.select[2].alias, "n");
  EXPECT_EQ(q.select[2].name, "display_name");
}

struct FilterCase {
  std::string query;
  Operator op;
  bool negated;
  std::string value;
  std::vector<std::string> list;
};

class Filters : public ::testing::TestWithParam<FilterCase> {};

TEST_P(Filters, ParseAsPostgrestDoes) {
  const auto& c = GetParam();
  auto q = parsed(c.query);
  ASSERT_EQ(q.filters.size(), 1u);
  const Filter& f = q.filters[0].second;
  EXPECT_EQ(f.op, c.op);
  EXPECT_EQ(f.negated, c.negated);
  EXPECT_EQ(f.value, c.value);
  EXPECT_EQ(f.list, c.list);
}

INSTANTIATE_TEST_SUITE_P(
    Table, Filters,
    ::testing::Values(FilterCase{"id=eq.5", Operator::eq, false, "5", {}},
                      // Top-level values are verbatim: dots, quotes and commas belong to the value.
                      FilterCase{"name=eq.a.b,%22c%22", Operator::eq, false, "a.b,\"c\"", {}},
                      FilterCase{"created_at=lt.2024-05-01T10%3A00%3A00.5%2B00%3A00",
                                 Operator::lt,
                                 false,
                                 "2024-05-01T10:00:00.5+00:00",
                                 {}},
                      FilterCase{"name=not.like.ab*", Operator::like, true, "ab*", {}},
                      FilterCase{"name=eq.a+b", Operator::eq, false, "a b", {}},
                      FilterCase{"id=in.(a,%22b%2Cc%22,,%22d%5C%22e%22)",
                                 Operator::in,
                                 false,
                                 "",
                                 {"a", "b,c", "", "d\"e"}},
                      FilterCase{"id=not.in.(1)", Operator::in, true, "", {"1"}},
                      FilterCase{"x=gte.", Operator::gte, false, "", {}}));

TEST(QueryParams, IsTakesNullAndTrileansInAnyCase) {
  // Operator arguments to `is` match in any case, and the `not.` prefix sets negated.
  auto q = parsed("a=is.NULL&b=not.is.true&c=is.Unknown");
  EXPECT_EQ(q.filters[0].second.trilean, Trilean::null);
  EXPECT_EQ(q.filters[1].second.trilean, Trilean::true_);
  EXPECT_TRUE(q.filters[1].second.negated);
  EXPECT_EQ(q.filters[2].second.trilean, Trilean::unknown);
}

TEST(QueryParams, EmbeddedFiltersCarryTheirPath) {
  // The `messages.` prefix of the key becomes the filter's EmbedPath, leaving the bare column
  // name.
  auto q = parsed("select=id,messages!inner(deleted_at)&messages.deleted_at=is.null");
  ASSERT_EQ(q.filters.size(), 1u);
  EXPECT_EQ(q.filters[0].first, EmbedPath{"messages"});
  EXPECT_EQ(q.filters[0].second.field.name, "deleted_at");
}

// The keyset filter of the older-messages page as postgrest-js encodes it.
TEST(QueryParams, KeysetOrTreeWithQuotedTimestamps) {
  std::string t = "2024-05-01T10:00:00.123456+00:00";
  std::string id = "0b6f5c1e-7d1a-4c55-9a39-111111111111";
  std::string raw =
      "(created_at.lt.\"" + t + "\",and(created_at.eq.\"" + t + "\",id.lt." + id + "))";
  // The tree is percent-encoded as a client would send it; the quotes keep the timestamp's colons,
  // dots and plus sign inside one value.
  auto q = parsed("or=" + http::percent_encode(raw));
  ASSERT_EQ(q.logic.size(), 1u);
  const LogicTree& tree = q.logic[0].second;
  EXPECT_FALSE(tree.is_and);
  ASSERT_EQ(tree.children.size(), 2u);
  EXPECT_EQ(tree.children[0].filter->value, t);
  EXPECT_EQ(tree.children[0].filter->op, Operator::lt);
  // A nested group sits in the node's one-element tree vector, not in filter.
  const LogicTree& inner = tree.children[1].tree.at(0);
  EXPECT_TRUE(inner.is_and);
  EXPECT_EQ(inner.children[0].filter->value, t);
  EXPECT_EQ(inner.children[1].filter->field.name, "id");
  EXPECT_EQ(inner.children[1].filter->value, id);
}

TEST(QueryParams, LogicTreesNestAndNegate) {
  // The last value decodes to "q\",)" with its quotes, and the parser unquotes it to q",) without
  // ending the group at the comma or parenthesis.
  auto q = parsed("not.or=(a.eq.1,not.and(b.is.null,c.in.(x,y)),d.eq.%22q%5C%22%2C)%22)");
  const LogicTree& tree = q.logic.at(0).second;
  EXPECT_TRUE(tree.negated);
  EXPECT_EQ(tree.children.size(), 3u);
  EXPECT_TRUE(tree.children[1].tree.at(0).negated);
  EXPECT_EQ(tree.children[1].tree.at(0).children[1].filter->list,
            (std::vector<std::string>{"x", "y"}));
  EXPECT_EQ(tree.children[2].filter->value, "q\",)");
  auto embedded = parsed("messages.or=(a.eq.1,b.eq.2)");
  EXPECT_EQ(embedded.logic.at(0).first, EmbedPath{"messages"});
}

TEST(QueryParams, OrderLimitOffset) {
  // limit and offset at the root land in one Range entry; files.limit makes a second entry whose
  // path is files.
  auto q = parsed("order=created_at.desc,id.desc.nullslast,name&limit=51&offset=10&files.limit=3");
  const auto& terms = q.order.at(0).second;
  ASSERT_EQ(terms.size(), 3u);
  EXPECT_TRUE(terms[0].descending);
  EXPECT_EQ(terms[1].nulls_first, false);
  EXPECT_FALSE(terms[2].descending);
  EXPECT_EQ(q.ranges.at(0).second.limit, 51);
  EXPECT_EQ(q.ranges.at(0).second.offset, 10);
  EXPECT_EQ(q.ranges.at(1).first, EmbedPath{"files"});
}

TEST(QueryParams, OtherParametersAreFunctionArguments) {
  // Three parameters, but only two arguments result, and none of them is a filter.
  auto q = parsed("code=abc&apikey=sb_publishable_x&n=5");
  ASSERT_EQ(q.arguments.size(), 2u);
  EXPECT_EQ(q.arguments[0], (std::pair<std::string, std::string>{"code", "abc"}));
  EXPECT_TRUE(q.filters.empty());
}

struct Bad {
  std::string query;
  unsigned status;
  std::string code;
};

class Refused : public ::testing::TestWithParam<Bad> {};

TEST_P(Refused, WithAPostgrestCode) {
  auto q = parse_query_params(GetParam().query);
  ASSERT_FALSE(q) << GetParam().query;
  EXPECT_EQ(q.error().status, GetParam().status);
  EXPECT_EQ(q.error().code, GetParam().code);
}

INSTANTIATE_TEST_SUITE_P(
    Table, Refused,
    ::testing::Values(Bad{"a.b=nope.5", 400, "PGRST100"}, Bad{"select=id,(", 400, "PGRST100"},
                      Bad{"select=a(b", 400, "PGRST100"}, Bad{"select=", 400, "PGRST100"},
                      Bad{"or=(a.eq.1", 400, "PGRST100"}, Bad{"or=a.eq.1", 400, "PGRST100"},
                      Bad{"order=id.sideways", 400, "PGRST100"}, Bad{"id=in.1,2", 400, "PGRST100"},
                      Bad{"id=is.maybe", 400, "PGRST100"}, Bad{"limit=ten", 400, "PGRST100"},
                      Bad{"limit=-1", 416, "PGRST103"}, Bad{"id=eq.%zz", 400, "PGRST100"},
                      Bad{"id=eq.%00", 400, "PGRST100"}, Bad{"columns=a,,b", 400, "PGRST100"}));

TEST(QueryParams, DeepNestingIsRefusedNotRecursedInto) {
  std::string deep_select = "select=";
  // 1000 unclosed levels, far beyond kMaxNesting of 16; the parse must return PGRST100 rather than
  // recurse that deep.
  for (int i = 0; i < 1000; ++i) deep_select += "a(";
  EXPECT_EQ(parse_query_params(deep_select).error().code, "PGRST100");
  std::string deep_or = "or=(";
  for (int i = 0; i < 1000; ++i) deep_or += "and(";
  EXPECT_EQ(parse_query_params(deep_or).error().code, "PGRST100");
}

TEST(QueryParams, ErrorsNameThePartAndColumn) {
  auto q = parse_query_params("a.b=nope.1");
  ASSERT_FALSE(q);
  // Column 5 is the first character after "a.b=", which is four characters long, so the column
  // points at the value that failed to parse.
  EXPECT_EQ(q.error().message, "\"failed to parse filter (nope.1)\" (line 1, column 5)");
  EXPECT_EQ(q.error().details, "unknown single value operator nope");
}

}  // namespace
}  // namespace tessivo::rest
