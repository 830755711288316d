/*
 * Checks `percent_decode` case by case, including '+' handling, lowercase hex, multibyte UTF-8 and
 * each rejection. Also checks that `parse_query` keeps order and repeated names and skips empty
 * parts, that `query_param` behaves as expected, and that an encode then decode returns the
 * original text.
 */
#include "http/query.h"

#include <gtest/gtest.h>

namespace tessivo::http {
namespace {

TEST(PercentDecode, Cases) {
  struct Case {
    std::string in;
    bool plus_is_space;
    std::optional<std::string> want;
  };
  const std::vector<Case> cases = {
      {"a%20b", false, "a b"},
      {"a+b", true, "a b"},
      {"a+b", false, "a+b"},
      {"%2B%2b", true, "++"},
      {"%e2%80%94", false, "\xe2\x80\x94"},
      {"bad%2", false, std::nullopt},
      {"bad%", false, std::nullopt},
      {"bad%zz", false, std::nullopt},
      {"nul%00", false, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(percent_decode(c.in, c.plus_is_space), c.want) << c.in;
}

TEST(Query, ParsesInOrderAndKeepsRepeats) {
  auto params = parse_query("to=a%40b.test&x=1&x=2&flag&&grant_type=refresh_token");
  ASSERT_TRUE(params);
  QueryParams want = {
      {"to", "a@b.test"}, {"x", "1"}, {"x", "2"}, {"flag", ""}, {"grant_type", "refresh_token"}};
  EXPECT_EQ(*params, want);
  EXPECT_EQ(query_param("a=1&b=two+words", "b"), "two words");
  EXPECT_EQ(query_param("a=1", "b"), std::nullopt);
  EXPECT_EQ(parse_query("a=%zz"), std::nullopt);
}

TEST(PercentEncode, RoundTrips) {
  // This text contains reserved characters, '+' and a multibyte character. It is decoded with
  // `plus_is_space` false; this still round-trips because encoding turned '+' into %2B.
  std::string text = "a b/c?d=e&f+g\xe2\x80\x94";
  EXPECT_EQ(percent_decode(percent_encode(text), false), text);
  EXPECT_EQ(percent_encode("A-z_0.~"), "A-z_0.~");
}

}  // namespace
}  // namespace tessivo::http
