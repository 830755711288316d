/*
 * Bounds open connections in total and per address under one mutex. admit takes a place and hands
 * out a Ticket, and that Ticket's destruction calls release to give the place back.
 */
#include "http/admission.h"

namespace tessivo::http {

std::optional<Admission::Ticket> Admission::admit(const std::string& address) {
  std::lock_guard lock(mutex_);
  auto& from_here = per_address_[address];
  if (open_ >= max_total_ || from_here >= max_per_address_) {
    // operator[] above inserted a zero count for a new address, so a refused first-timer must not
    // leave that entry in the map.
    if (from_here == 0) per_address_.erase(address);
    return std::nullopt;
  }
  ++open_;
  ++from_here;
  return Ticket(shared_from_this(), address);
}

void Admission::release(const std::string& address) {
  std::lock_guard lock(mutex_);
  --open_;
  auto it = per_address_.find(address);
  if (it != per_address_.end() && --it->second == 0) per_address_.erase(it);
}

std::size_t Admission::open() const {
  std::lock_guard lock(mutex_);
  return open_;
}

}  // namespace tessivo::http
