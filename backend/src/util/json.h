// JSON from outside (request bodies, WebSocket frames, tokens) is read only through here.
// nlohmann::json copies, compares and writes values recursively, so a document nested a
// few hundred thousand levels deep would exhaust the stack of whatever thread touched it
// later; parse_json() refuses such a document before any value is built.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string_view>

namespace tessivo {

// Deeper than anything the clients send (a request body is a few levels deep).
inline constexpr int kMaxJsonDepth = 64;

// The document, or nullopt when `text` is not one JSON value or nests arrays and objects
// deeper than `max_depth`.
std::optional<nlohmann::json> parse_json(std::string_view text, int max_depth = kMaxJsonDepth);

// Whether `text` is one JSON value nested at most `max_depth` deep (builds nothing).
bool acceptable_json(std::string_view text, int max_depth = kMaxJsonDepth);

}  // namespace tessivo
