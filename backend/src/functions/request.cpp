/*
 * Validates UUID text and pulls one UUID field out of a JSON body. The value is lower-cased so
 * equal ids compare equal as strings.
 */
#include "functions/request.h"

#include <nlohmann/json.hpp>

#include "util/json.h"

namespace tessivo::functions {

bool is_uuid(std::string_view text) {
  if (text.size() != 36) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    // Dashes at 8, 13, 18 and 23 give the 8-4-4-4-12 groups; version and variant digits are not
    // checked.
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      if (c != '-') return false;
    } else if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) {
      return false;
    }
  }
  return true;
}

IdField read_id_field(std::string_view body, std::string_view name) {
  IdField result;
  auto parsed = parse_json(body);
  if (!parsed || !parsed->is_object()) {
    result.error = "The body must be a JSON object";
    return result;
  }
  auto it = parsed->find(std::string(name));
  if (it == parsed->end() || !it->is_string() || !is_uuid(it->get_ref<const std::string&>())) {
    result.error = std::string(name) + " must be a UUID";
    return result;
  }
  std::string id = it->get<std::string>();
  // is_uuid admitted only hex digits, so any upper-case letter here is A–F.
  for (char& c : id) {
    if (c >= 'A' && c <= 'F') c = static_cast<char>(c - 'A' + 'a');
  }
  result.id = std::move(id);
  return result;
}

}  // namespace tessivo::functions
