#include "rest/errors.h"

#include <gtest/gtest.h>

namespace tessivo::rest {
namespace {

// Every kind the server words itself has its row in the table: a kind added without one
// would answer as an internal failure.
TEST(RestErrors, EveryKindHasItsRow) {
  for (int k = 0; k < static_cast<int>(ErrorKind::database); ++k) {
    ApiError e = api_error(static_cast<ErrorKind>(k), {"a", "b", "c"});
    EXPECT_NE(e.code, "XX000") << "kind " << k;
    EXPECT_GE(e.status, 300u) << "kind " << k;
    EXPECT_LT(e.status, 600u) << "kind " << k;
    EXPECT_FALSE(e.message.empty()) << "kind " << k;
  }
}

TEST(RestErrors, ArgumentsFillTheTexts) {
  ApiError e = api_error(ErrorKind::no_relationship, {"messages", "files", "' using the hint 'x"});
  EXPECT_EQ(e.message,
            "Could not find a relationship between 'messages' and 'files' in the schema cache");
  EXPECT_EQ(e.details.value_or(""),
            "Searched for a foreign key relationship between 'messages' and 'files' using the "
            "hint 'x' in the schema 'public', but no matches were found.");
  // A text that comes out empty is left out, as PostgREST leaves it null.
  EXPECT_FALSE(api_error(ErrorKind::jwt_undecodable, {""}).details);
  EXPECT_EQ(api_error(ErrorKind::jwt_undecodable, {"bad"}).details.value_or(""), "bad");
}

TEST(RestErrors, DatabaseFailuresKeepTheirSqlstate) {
  struct Case {
    db::Error error;
    bool signed_in;
    unsigned status;
    std::string code;
  };
  const std::vector<Case> cases = {
      {{db::Error::Kind::query, "23505", "duplicate key", "", ""}, true, 409, "23505"},
      {{db::Error::Kind::query, "42501", "denied", "", ""}, true, 403, "42501"},
      {{db::Error::Kind::query, "42501", "denied", "", ""}, false, 401, "42501"},
      {{db::Error::Kind::query, "PT418", "teapot", "", ""}, true, 418, "PT418"},
      {{db::Error::Kind::unavailable, "", "down", "", ""}, true, 503, "PGRST000"},
      {{db::Error::Kind::busy, "", "busy", "", ""}, true, 503, "PGRST003"},
  };
  for (const auto& c : cases) {
    ApiError e = from_db_error(c.error, c.signed_in);
    EXPECT_EQ(e.status, c.status) << c.error.sqlstate << " " << c.error.message;
    EXPECT_EQ(e.code, c.code) << c.error.message;
  }
}

}  // namespace
}  // namespace tessivo::rest
