// A value or the error that took its place: what functions hand back across module
// borders instead of throwing (a db::Error from the pool, a rest::ApiError from the
// REST planner, …).
//
//   Expected<Plan, ApiError> planned = plan(catalogue, input);
//   if (!planned) return planned.error();
//   use(*planned);
//
// Reading value() of an error (or error() of a value) is a bug and throws
// std::bad_variant_access.
#pragma once

#include <concepts>
#include <utility>
#include <variant>

namespace tessivo {

template <class T, class E>
class Expected {
 public:
  // Asio's awaitables need a default; it holds a default error and is always overwritten.
  Expected() requires std::default_initializable<E> : state_(std::in_place_index<1>) {}
  Expected(T value) : state_(std::in_place_index<0>, std::move(value)) {}
  Expected(E error) : state_(std::in_place_index<1>, std::move(error)) {}

  bool has_value() const { return state_.index() == 0; }
  explicit operator bool() const { return has_value(); }

  T& value() { return std::get<0>(state_); }
  const T& value() const { return std::get<0>(state_); }
  T& operator*() { return value(); }
  const T& operator*() const { return value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

  E& error() { return std::get<1>(state_); }
  const E& error() const { return std::get<1>(state_); }

 private:
  std::variant<T, E> state_;
};

}  // namespace tessivo
