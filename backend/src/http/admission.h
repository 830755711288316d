// How many connections the server holds open: in total, and from one client address.
// Every open socket costs a descriptor and a coroutine; without a bound a single client
// (or a flood of them) could take them all. Past a bound the new connection is closed at
// once. A crew behind one ship's address shares that address's allowance, hence its size.
//
// Thread-safe. A Ticket holds one place until it is destroyed.
#pragma once

#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

namespace tessivo::http {

class Admission : public std::enable_shared_from_this<Admission> {
 public:
  Admission(std::size_t max_total, std::size_t max_per_address)
      : max_total_(max_total), max_per_address_(max_per_address) {}

  class Ticket {
   public:
    Ticket(std::shared_ptr<Admission> owner, std::string address)
        : owner_(std::move(owner)), address_(std::move(address)) {}
    Ticket(Ticket&&) noexcept = default;
    Ticket& operator=(Ticket&&) = delete;
    ~Ticket() {
      if (owner_) owner_->release(address_);
    }

   private:
    std::shared_ptr<Admission> owner_;
    std::string address_;
  };

  // A place for a connection from `address`, or nullopt when a bound is reached.
  std::optional<Ticket> admit(const std::string& address);
  std::size_t open() const;

 private:
  void release(const std::string& address);

  std::size_t max_total_, max_per_address_;
  mutable std::mutex mutex_;
  std::size_t open_ = 0;
  std::unordered_map<std::string, std::size_t> per_address_;
};

}  // namespace tessivo::http
