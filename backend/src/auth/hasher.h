// Argon2id hashing and checking of passwords on threads of their own. A hash costs tens of
// milliseconds of processor time and 64 MiB of memory: done inside a database transaction
// it would hold a pooled connection all that time, and a burst of sign-in attempts would
// leave nothing for anyone else. Callers hash first and then run their (short) transaction.
//
// At most `max_waiting` hashes wait at once; beyond that the work is refused (nullopt) and
// the caller answers "busy", so a flood costs the server a bounded amount of memory.
#pragma once

#include <atomic>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/thread_pool.hpp>
#include <optional>
#include <string>

namespace tessivo::auth {

class Hasher {
 public:
  explicit Hasher(std::size_t threads = 2, std::size_t max_waiting = 64);
  ~Hasher();
  Hasher(const Hasher&) = delete;
  Hasher& operator=(const Hasher&) = delete;

  // The stored form of a new password; nullopt when too many hashes wait already.
  boost::asio::awaitable<std::optional<std::string>> hash(std::string password);
  // Whether `password` matches `stored`; nullopt when too many hashes wait already.
  boost::asio::awaitable<std::optional<bool>> verify(std::string stored, std::string password);

 private:
  template <class Work>
  boost::asio::awaitable<std::optional<std::invoke_result_t<Work>>> run(Work work);

  boost::asio::thread_pool threads_;
  std::size_t max_waiting_;
  std::atomic<std::size_t> waiting_{0};
};

}  // namespace tessivo::auth
