// In-memory rate limits of the authentication service (one process serves them all,
// so memory is the right place; a restart forgets them, which only helps a user).
// Thread-safe. Keys are built by the caller ("signin:" + address, "client:" + IP…).
#pragma once

#include <chrono>
#include <mutex>
#include <string>
#include <unordered_map>

namespace tessivo::auth {

class RateLimiter {
 public:
  using Clock = std::chrono::steady_clock;

  // Counts one attempt for `key`; false when `limit` attempts were already counted in
  // the current window of `window` length (the attempt is then not counted).
  bool allow(const std::string& key, int limit, Clock::duration window, Clock::time_point now);

  // At most one event per `interval` for `key` (e-mails to one address): true and
  // remembered when the last one is at least `interval` ago.
  bool allow_once_per(const std::string& key, Clock::duration interval, Clock::time_point now);

  // Seconds until allow_once_per would say yes again (0 when it would now).
  long seconds_until_allowed(const std::string& key, Clock::duration interval,
                             Clock::time_point now);

  std::size_t tracked_keys();

 private:
  struct Window {
    Clock::time_point start;
    Clock::duration length{};
    int count = 0;
  };
  void prune(Clock::time_point now);

  std::mutex mutex_;
  std::unordered_map<std::string, Window> windows_;
  std::unordered_map<std::string, std::pair<Clock::time_point, Clock::duration>> last_event_;
};

}  // namespace tessivo::auth
