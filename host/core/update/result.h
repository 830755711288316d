// The updater's result type: a value, or the sentence that says why there is none. Every
// step of a check or an install answers with one, so a failure travels up as data and the
// bridge hands its sentence to the interface, which logs it.
#pragma once

#include <string>
#include <utility>
#include <variant>

namespace tessivo::host::update {

struct Failure {
  std::string reason;
};

inline Failure fail(std::string reason) {
  return {std::move(reason)};
}

template <class T>
class [[nodiscard]] Result {
 public:
  Result(T value) : state_(std::move(value)) {}
  Result(Failure failure) : state_(std::move(failure)) {}

  bool ok() const { return state_.index() == 0; }
  explicit operator bool() const { return ok(); }
  T& operator*() { return std::get<0>(state_); }
  const T& operator*() const { return std::get<0>(state_); }
  T* operator->() { return &std::get<0>(state_); }
  const T* operator->() const { return &std::get<0>(state_); }
  // Why there is no value; only when !ok().
  const std::string& error() const { return std::get<1>(state_).reason; }
  Failure failure() const { return std::get<1>(state_); }

 private:
  std::variant<T, Failure> state_;
};

// For steps that give nothing but success.
struct Done {};
using Status = Result<Done>;
inline Status done() {
  return Done{};
}

}  // namespace tessivo::host::update
