/*
 * Tests parseSemVer and compareSemVer together. A chain of rising versions is checked pair by pair
 * in both directions, build metadata is checked to leave the order untouched, one parse is checked
 * field by field, and a list of near-versions must all be refused.
 */
#include "semver.h"

#include <gtest/gtest.h>

namespace tessivo::host::update {
namespace {

// A parse failure is recorded and 0 is returned, so the caller's less-than or greater-than
// expectation fails as well.
int order(const char* a, const char* b) {
  const auto x = parseSemVer(a), y = parseSemVer(b);
  EXPECT_TRUE(x && y) << a << " / " << b;
  return x && y ? compareSemVer(*x, *y) : 0;
}

// Each version is lower than the next; the chain is semver.org's own example plus the
// cases where string order and precedence part ways.
TEST(SemVer, PrecedenceFollowsTheRulesNotStringOrder) {
  // "99999999999999999999999" does not fit in 64 bits, so it only ranks correctly because
  // identifiers are compared as digit strings. "18446744073709551615" is the largest std::uint64_t
  // and must still parse as the major number.
  const char* chain[] = {"0.1.2",
                         "0.1.3-alpha",
                         "0.1.3-alpha.1",
                         "0.1.3-alpha.beta",
                         "0.1.3-beta",
                         "0.1.3-beta.2",
                         "0.1.3-beta.11",
                         "0.1.3-rc.1",
                         "0.1.3",
                         "0.1.10",
                         "0.2.0",
                         "1.0.0-0",
                         "1.0.0-9",
                         "1.0.0-10",
                         "1.0.0-99999999999999999999999",
                         "1.0.0-a",
                         "1.0.0",
                         "10.0.0",
                         "18446744073709551615.0.0"};
  // Each adjacent pair is checked both ways, which catches a comparison that gives the same sign
  // whichever way round it is asked.
  for (std::size_t i = 0; i + 1 < std::size(chain); ++i) {
    EXPECT_LT(order(chain[i], chain[i + 1]), 0) << chain[i] << " < " << chain[i + 1];
    EXPECT_GT(order(chain[i + 1], chain[i]), 0) << chain[i + 1] << " > " << chain[i];
  }
}

TEST(SemVer, EqualVersionsAndBuildMetadata) {
  EXPECT_EQ(order("0.1.2", "0.1.2"), 0);
  // Build metadata is ignored in the order, so a version with a build and the same version without
  // one compare equal.
  EXPECT_EQ(order("0.1.2+build.5", "0.1.2"), 0);
  EXPECT_EQ(order("0.1.3-rc.1+a", "0.1.3-rc.1+b"), 0);
}

TEST(SemVer, ParsesItsParts) {
  // "rc-1" shows that a hyphen inside a pre-release identifier stays part of it; only '.'
  // separates identifiers.
  const auto v = parseSemVer("1.20.300-rc-1.7+exp.sha.5114f85");
  ASSERT_TRUE(v);
  EXPECT_EQ(v->major, 1u);
  EXPECT_EQ(v->minor, 20u);
  EXPECT_EQ(v->patch, 300u);
  EXPECT_EQ(v->preRelease, (std::vector<std::string>{"rc-1", "7"}));
  EXPECT_EQ(v->build, "exp.sha.5114f85");
}

TEST(SemVer, RefusesWhatIsNotStrictlyAVersion) {
  // "18446744073709551616" is one past the std::uint64_t maximum. "é" is non-ASCII bytes that fail
  // isalnum after the unsigned char cast, and "0.1.2-01" is a numeric identifier with a leading
  // zero.
  for (const char* text : {"",
                           "0.1",
                           "0.1.2.3",
                           "v0.1.2",
                           " 0.1.2",
                           "0.1.2 ",
                           "01.1.2",
                           "0.01.2",
                           "0.1.02",
                           "0.1.2-",
                           "0.1.2+",
                           "0.1.2-01",
                           "0.1.2-a..b",
                           "0.1.2-a_b",
                           "0.1.2+a..b",
                           "a.b.c",
                           "-1.0.0",
                           "0.1.-2",
                           "18446744073709551616.0.0",
                           "0.1.2-beta+",
                           "1.0.0-é"})
    EXPECT_FALSE(parseSemVer(text).has_value()) << '"' << text << '"';
}

}  // namespace
}  // namespace tessivo::host::update
