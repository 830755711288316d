/*
 * Runs password hashing and checking on a private thread pool and refuses new work once too many
 * calls are in flight. hash and verify both go through run, which counts callers in waiting_ and
 * resumes the caller with the result.
 */
#include "auth/hasher.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "auth/accounts.h"

namespace tessivo::auth {

Hasher::Hasher(std::size_t threads, std::size_t max_waiting)
    : threads_(threads), max_waiting_(max_waiting) {}

Hasher::~Hasher() {
  threads_.stop();
  threads_.join();
}

template <class Work>
boost::asio::awaitable<std::optional<std::invoke_result_t<Work>>> Hasher::run(Work work) {
  using Value = std::invoke_result_t<Work>;
  // fetch_add returns the count before this call, so with max_waiting 64 the callers that see 0 to
  // 63 proceed and the 65th is refused.
  if (waiting_.fetch_add(1) >= max_waiting_) {
    --waiting_;
    co_return std::nullopt;
  }
  struct Release {
    std::atomic<std::size_t>& n;
    ~Release() { --n; }
  } release{waiting_};
  co_return co_await boost::asio::co_spawn(
      threads_, [&work]() -> boost::asio::awaitable<std::optional<Value>> { co_return work(); },
      boost::asio::use_awaitable);
}

boost::asio::awaitable<std::optional<std::string>> Hasher::hash(std::string password) {
  co_return co_await run([&] { return hash_password(password); });
}

boost::asio::awaitable<std::optional<bool>> Hasher::verify(std::string stored,
                                                           std::string password) {
  co_return co_await run([&] { return verify_password(stored, password); });
}

}  // namespace tessivo::auth
