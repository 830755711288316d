// Reading a function's request body: a JSON object naming one record by its UUID, such as
// {"conversationId": "…"}. Pure, so the rules are tested without a server.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tessivo::functions {

// True for the 8-4-4-4-12 hexadecimal form, either case.
bool is_uuid(std::string_view text);

struct IdField {
  std::optional<std::string> id;  // lower case, when the body is acceptable
  std::string error;              // one line for the 400 answer otherwise
};

// The UUID in field `name` of the JSON object `body`. Other fields are ignored, so a client
// that sends more than this server reads still works.
IdField read_id_field(std::string_view body, std::string_view name);

}  // namespace tessivo::functions
