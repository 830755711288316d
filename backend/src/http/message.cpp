/*
 * Header lookups scan the fields in arrival order with an ASCII-only case-insensitive comparison,
 * so `get` returns the first match. `set` is a remove followed by an add, which moves the field to
 * the end. Each Response factory fixes the status and, except `empty`, sets Content-Type through
 * `set` so only one such field exists.
 */
#include "http/message.h"

#include <algorithm>
#include <nlohmann/json.hpp>

namespace tessivo::http {

// Only A–Z are lowered, so bytes outside ASCII must match exactly; for example "LOCALHOST" equals
// "localhost". The size test runs first, so `std::equal` never reads past the end of `b`.
bool iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; };
           return lower(x) == lower(y);
         });
}

std::optional<std::string_view> Headers::get(std::string_view name) const {
  for (const auto& [n, v] : fields_) {
    if (iequals(n, name)) return std::string_view(v);
  }
  return std::nullopt;
}

void Headers::set(std::string_view name, std::string_view value) {
  // Removing first leaves exactly one field of that name, placed last.
  remove(name);
  add(name, value);
}

void Headers::add(std::string_view name, std::string_view value) {
  fields_.emplace_back(std::string(name), std::string(value));
}

void Headers::remove(std::string_view name) {
  std::erase_if(fields_, [&](const auto& f) { return iequals(f.first, name); });
}

Response Response::json(unsigned status, const nlohmann::json& body) {
  Response r;
  r.status = status;
  r.headers.set("Content-Type", "application/json; charset=utf-8");
  // Invalid UTF-8 from the database or a client is replaced rather than thrown.
  r.body = body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  return r;
}

Response Response::text(unsigned status, std::string_view body) {
  Response r;
  r.status = status;
  r.headers.set("Content-Type", "text/plain; charset=utf-8");
  r.body = std::string(body);
  return r;
}

// No Content-Type and no body are set.
Response Response::empty(unsigned status) {
  Response r;
  r.status = status;
  return r;
}

}  // namespace tessivo::http
