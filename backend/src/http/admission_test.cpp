#include "http/admission.h"

#include <gtest/gtest.h>

#include <vector>

namespace tessivo::http {
namespace {

TEST(Admission, BoundsConnectionsInTotalAndPerAddress) {
  auto admission = std::make_shared<Admission>(5, 3);
  std::vector<std::optional<Admission::Ticket>> held;
  for (int i = 0; i < 3; ++i) {
    auto t = admission->admit("10.0.0.1");
    ASSERT_TRUE(t) << i;
    held.push_back(std::move(t));
  }
  EXPECT_FALSE(admission->admit("10.0.0.1")) << "a fourth from one address";
  for (int i = 0; i < 2; ++i) {
    auto t = admission->admit("10.0.0.2");
    ASSERT_TRUE(t);
    held.push_back(std::move(t));
  }
  EXPECT_FALSE(admission->admit("10.0.0.3")) << "a sixth in total";
  EXPECT_EQ(admission->open(), 5u);
  // A closed connection gives its place back, to its address and to the total.
  held.front().reset();
  EXPECT_TRUE(admission->admit("10.0.0.1"));
  EXPECT_EQ(admission->open(), 4u);  // that ticket is gone again at once
}

}  // namespace
}  // namespace tessivo::http
