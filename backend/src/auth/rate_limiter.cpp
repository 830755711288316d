/*
 * Implements RateLimiter's two limits under one mutex: fixed-window attempt counters in windows_
 * and last-event times in last_event_. Each entry keeps its own window or interval length. This
 * lets prune drop stale entries from both maps once either map passes 10000 entries.
 */
#include "auth/rate_limiter.h"

namespace tessivo::auth {
namespace {
constexpr std::size_t kPruneAbove = 10000;
}

bool RateLimiter::allow(const std::string& key, int limit, Clock::duration window,
                        Clock::time_point now) {
  std::lock_guard lock(mutex_);
  if (windows_.size() > kPruneAbove) prune(now);
  auto& w = windows_[key];
  // A window is fixed, not sliding: with limit 3 and 60 s, calls at 0, 1 and 2 s pass, one at 5 s
  // is refused, and the count restarts at 60 s.
  if (w.count == 0 || now - w.start >= window) {
    w.start = now;
    w.length = window;
    w.count = 0;
  }
  // A refused call is not counted, and a limit of 0 or less refuses every call.
  if (w.count >= limit) return false;
  ++w.count;
  return true;
}

bool RateLimiter::allow_once_per(const std::string& key, Clock::duration interval,
                                 Clock::time_point now) {
  std::lock_guard lock(mutex_);
  if (last_event_.size() > kPruneAbove) prune(now);
  auto it = last_event_.find(key);
  if (it != last_event_.end() && now - it->second.first < interval) return false;
  last_event_[key] = {now, interval};
  return true;
}

long RateLimiter::seconds_until_allowed(const std::string& key, Clock::duration interval,
                                        Clock::time_point now) {
  std::lock_guard lock(mutex_);
  auto it = last_event_.find(key);
  if (it == last_event_.end() || now - it->second.first >= interval) return 0;
  auto left = interval - (now - it->second.first);
  // Rounded up, so 0.5 s left reports 1 rather than 0.
  return static_cast<long>(std::chrono::ceil<std::chrono::seconds>(left).count());
}

std::size_t RateLimiter::tracked_keys() {
  std::lock_guard lock(mutex_);
  return windows_.size() + last_event_.size();
}

void RateLimiter::prune(Clock::time_point now) {
  std::erase_if(windows_,
                [&](const auto& kv) { return now - kv.second.start >= kv.second.length; });
  std::erase_if(last_event_,
                [&](const auto& kv) { return now - kv.second.first >= kv.second.second; });
}

}  // namespace tessivo::auth
