// Randomized queries through the parser and the planner: grammar pieces, hostile text
// and raw bytes, mixed. Whatever arrives, the answer is a client error or a statement
// whose SQL holds only the planner's words and the catalogue's names (testing.h).
// The libFuzzer target (backend/fuzz/) explores the same check without a fixed budget.
#include <gtest/gtest.h>

#include <random>

#include "http/query.h"
#include "rest/testing.h"

namespace tessivo::rest {
namespace {

// Keys to draw from: reserved names, real columns of the test tables, dotted embed paths, an
// unknown column, names that need quoting, a function argument and apikey. select is listed twice,
// which doubles its chance of being drawn and makes repeated select keys more common.
const std::vector<std::string> kKeys = {"select",
                                        "order",
                                        "limit",
                                        "offset",
                                        "or",
                                        "and",
                                        "not.or",
                                        "columns",
                                        "on_conflict",
                                        "id",
                                        "body",
                                        "created_at",
                                        "conversation_id",
                                        "deleted_at",
                                        "messages.deleted_at",
                                        "messages.or",
                                        "message_attachments.order",
                                        "message_attachments.limit",
                                        "nope",
                                        "x'y",
                                        "\"id\"",
                                        "p_body",
                                        "apikey",
                                        "a.b.c",
                                        "select"};

// Value fragments to draw from: every operator prefix, logic and embed syntax, order modifiers,
// quote and escape characters, text that would close a SQL string literal, a placeholder, invalid
// and multi-byte UTF-8, and a number too large for a 64-bit count.
const std::vector<std::string> kPieces = {"eq.",
                                          "neq.",
                                          "gt.",
                                          "lt.",
                                          "gte.",
                                          "lte.",
                                          "like.",
                                          "ilike.",
                                          "match.",
                                          "imatch.",
                                          "is.",
                                          "in.",
                                          "not.",
                                          "null",
                                          "true",
                                          "UNKNOWN",
                                          "isdistinct.",
                                          "fts.",
                                          "cs.",
                                          "(",
                                          ")",
                                          ",",
                                          ".",
                                          "\"",
                                          "\\",
                                          "*",
                                          ":",
                                          "::",
                                          "->",
                                          "->>",
                                          "!",
                                          "!inner",
                                          "!left",
                                          "or(",
                                          "and(",
                                          "not.and(",
                                          "id",
                                          "body",
                                          "created_at",
                                          "deleted_at",
                                          "messages",
                                          "message_attachments",
                                          "profiles",
                                          "storage_path",
                                          "sender_id",
                                          "messages!inner(",
                                          "message_attachments(",
                                          ".desc",
                                          ".asc",
                                          ".nullsfirst",
                                          ".nullslast",
                                          "..",
                                          "'",
                                          "';drop table messages;--",
                                          "$1",
                                          "%",
                                          "{a,b}",
                                          "2024-05-01T10:00:00+00:00",
                                          "00000000-0000-0000-0000-000000000000",
                                          " ",
                                          "\t",
                                          "-",
                                          "x'y",
                                          "odd \"name\"",
                                          "\xff",
                                          "\xc3\xa9",
                                          "51",
                                          "-1",
                                          "99999999999999999999"};

// Builds text from `pieces` draws. Roughly one draw in ten is a single raw byte from 1 to 255
// instead of a fragment, so this path never produces NUL but can produce any other byte.
std::string random_text(std::mt19937& rng, int pieces) {
  std::uniform_int_distribution<std::size_t> pick(0, kPieces.size() - 1);
  std::uniform_int_distribution<int> byte(1, 255), coin(0, 9);
  std::string out;
  for (int i = 0; i < pieces; ++i) {
    if (coin(rng) == 0) {
      out.push_back(static_cast<char>(byte(rng)));
    } else {
      out += kPieces[pick(rng)];
    }
  }
  return out;
}

// Builds 0 to 5 parameters joined by &. One key in four is random two-draw text instead of a
// listed key, and each value has 0 to 12 draws.
std::string random_query(std::mt19937& rng) {
  std::uniform_int_distribution<int> params(0, 5), pieces(0, 12), coin(0, 3);
  std::uniform_int_distribution<std::size_t> key(0, kKeys.size() - 1);
  std::string query;
  for (int i = params(rng); i > 0; --i) {
    if (!query.empty()) query += "&";
    std::string k = coin(rng) == 0 ? random_text(rng, 2) : kKeys[key(rng)];
    std::string v = random_text(rng, pieces(rng));
    // Mostly encoded as a client would; sometimes raw, to reach the decoder's errors.
    query += coin(rng) == 0 ? k + "=" + v : http::percent_encode(k) + "=" + http::percent_encode(v);
  }
  return query;
}

// The fixed seed makes every run draw the same 20000 queries, so a failing query repeats and is
// printed. check_query must report nothing for each one.
TEST(QueryFuzz, RandomQueriesNeverGiveServerErrorsOrForeignSql) {
  const Catalogue cat = testing::test_catalogue();
  std::mt19937 rng(20240501);
  for (int i = 0; i < 20000; ++i) {
    std::string query = random_query(rng);
    ASSERT_EQ(testing::check_query(query, cat), "") << "query: " << query;
  }
}

TEST(QueryFuzz, KnownGoodShapesStillPlan) {
  // The check above passes trivially if everything is refused; these must plan.
  const Catalogue cat = testing::test_catalogue();
  // Only the !inner query targets message_attachments, where the messages embed exists; the other
  // two target messages.
  for (std::string query :
       {"select=id,body,message_attachments(id,storage_path)&conversation_id=eq.1&order=created_at."
        "desc,"
        "id.desc&limit=51",
        "select=id,messages!inner(sender_id,deleted_at)&messages.deleted_at=is.null",
        "or=(created_at.lt.%22x%22,and(created_at.eq.%22x%22,id.lt.y))"}) {
    // Each query is planned directly with only target and query set, and must also pass
    // check_query, which shows that the check accepts statements that really plan.
    auto q = parse_query_params(query);
    ASSERT_TRUE(q) << query;
    PlanInput in;
    in.target =
        query.find("messages!inner") != std::string::npos ? "message_attachments" : "messages";
    in.query = &*q;
    EXPECT_TRUE(plan(cat, in)) << query;
    EXPECT_EQ(testing::check_query(query, cat), "");
  }
}

}  // namespace
}  // namespace tessivo::rest
