// Pure helpers for URL parts: percent-decoding and query strings. Form encoding
// ('+' for a space) applies to query strings, never to paths.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tessivo::http {

// Decodes %XX escapes (and '+' as a space when `plus_is_space`). nullopt for a
// malformed escape or a decoded NUL byte, which no caller of ours can accept.
std::optional<std::string> percent_decode(std::string_view text, bool plus_is_space);

// Encodes everything except unreserved characters (A-Z a-z 0-9 - . _ ~).
std::string percent_encode(std::string_view text);

// "a=1&b=x+y&c" → {a,1} {b,"x y"} {c,""}, in order, repeated names kept. nullopt when a
// part is malformed.
using QueryParams = std::vector<std::pair<std::string, std::string>>;
std::optional<QueryParams> parse_query(std::string_view query);

// The first value of `name` in the query, decoded; nullopt when absent or malformed.
std::optional<std::string> query_param(std::string_view query, std::string_view name);

}  // namespace tessivo::http
