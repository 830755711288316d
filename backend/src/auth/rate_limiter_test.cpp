/*
 * Tests RateLimiter with explicit time points one hour past the clock's epoch, so no real time
 * needs to pass.
 */
#include "auth/rate_limiter.h"

#include <gtest/gtest.h>

namespace tessivo::auth {
namespace {

using namespace std::chrono_literals;

TEST(RateLimiter, CountsPerKeyWithinAWindow) {
  RateLimiter limiter;
  auto t0 = RateLimiter::Clock::time_point{} + 1h;
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(limiter.allow("address:a", 3, 60s, t0 + i * 1s));
  EXPECT_FALSE(limiter.allow("address:a", 3, 60s, t0 + 5s));
  EXPECT_TRUE(limiter.allow("address:b", 3, 60s, t0 + 5s)) << "keys are independent";
  // At 59 s the window opened at t0 is still open, so the fourth attempt stays refused.
  EXPECT_FALSE(limiter.allow("address:a", 3, 60s, t0 + 59s));
  EXPECT_TRUE(limiter.allow("address:a", 3, 60s, t0 + 60s)) << "a new window starts";
}

TEST(RateLimiter, OncePerInterval) {
  RateLimiter limiter;
  auto t0 = RateLimiter::Clock::time_point{} + 1h;
  EXPECT_EQ(limiter.seconds_until_allowed("signup:a", 60s, t0), 0);
  EXPECT_TRUE(limiter.allow_once_per("signup:a", 60s, t0));
  EXPECT_FALSE(limiter.allow_once_per("signup:a", 60s, t0 + 30s));
  EXPECT_EQ(limiter.seconds_until_allowed("signup:a", 60s, t0 + 30s), 30);
  // Half a second left rounds up to one second.
  EXPECT_EQ(limiter.seconds_until_allowed("signup:a", 60s, t0 + 59500ms), 1);
  EXPECT_TRUE(limiter.allow_once_per("recovery:a", 60s, t0 + 30s));
  EXPECT_TRUE(limiter.allow_once_per("signup:a", 60s, t0 + 60s));
}

TEST(RateLimiter, ForgetsOldKeysWhenManyAreTracked) {
  RateLimiter limiter;
  auto t0 = RateLimiter::Clock::time_point{} + 1h;
  // 10050 keys all start a 10 s window at t0. The call at t0 + 20 s finds more than 10000 entries,
  // prunes every expired one, then adds its own.
  for (int i = 0; i < 10050; ++i) limiter.allow("client:" + std::to_string(i), 5, 10s, t0);
  EXPECT_GT(limiter.tracked_keys(), 10000u);
  limiter.allow("client:new", 5, 10s, t0 + 20s);
  EXPECT_LT(limiter.tracked_keys(), 10u);
}

}  // namespace
}  // namespace tessivo::auth
