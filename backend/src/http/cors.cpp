/*
 * Sets CORS headers by matching the request's Origin against the allowed list. A preflight gets a
 * 204 that echoes the origin, the methods, the well-formed requested headers and a cache time.
 * Other answers get the origin and the exposed header names. A missing or disallowed origin leaves
 * the answer with no CORS headers at all.
 */
#include "http/cors.h"

#include <algorithm>

namespace tessivo::http {
namespace {

// Response headers the client libraries read (auth's API version, PostgREST's
// counts, tus's offsets and locations).
constexpr std::string_view kExposed =
    "X-Supabase-Api-Version, Content-Range, Content-Length, Content-Type, Location, ETag, "
    "Upload-Offset, Upload-Length, Upload-Metadata, Upload-Expires, Tus-Resumable, Tus-Version, "
    "Tus-Max-Size, Tus-Extension, Preference-Applied, Range-Unit";

// Accepts only letters, digits, '-', '_', commas and spaces. A requested header list containing
// anything else, such as CR or LF, is never echoed into a response header.
bool is_token_list(std::string_view value) {
  return std::all_of(value.begin(), value.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '_' || c == ',' || c == ' ';
  });
}

}  // namespace

bool origin_allowed(const std::vector<std::string>& allowed, std::string_view origin) {
  // An absent Origin reads as empty here and is refused even when "*" is on the list.
  if (origin.empty()) return false;
  return std::any_of(allowed.begin(), allowed.end(),
                     [&](const std::string& a) { return a == "*" || a == origin; });
}

bool is_preflight(const Request& request) {
  return request.method == "OPTIONS" && request.headers.has("Origin") &&
         request.headers.has("Access-Control-Request-Method");
}

Response preflight_response(const Request& request, const std::vector<std::string>& allowed) {
  Response r = Response::empty(204);
  auto origin = request.headers.get("Origin").value_or("");
  if (!origin_allowed(allowed, origin)) return r;
  // The request's own origin is echoed rather than "*", and Vary: Origin keeps caches from reusing
  // this answer for another origin.
  r.headers.set("Access-Control-Allow-Origin", origin);
  r.headers.set("Vary", "Origin");
  r.headers.set("Access-Control-Allow-Methods", "GET, HEAD, POST, PUT, PATCH, DELETE, OPTIONS");
  // The client libraries add headers over time (trace headers, retry counts); the
  // origin is trusted, so the headers it asks for are allowed when well-formed.
  auto asked = request.headers.get("Access-Control-Request-Headers").value_or("");
  if (!asked.empty() && is_token_list(asked)) r.headers.set("Access-Control-Allow-Headers", asked);
  // Browsers may reuse this preflight answer for 600 seconds before asking again.
  r.headers.set("Access-Control-Max-Age", "600");
  return r;
}

void add_cors_headers(Response& response, const Request& request,
                      const std::vector<std::string>& allowed,
                      const std::vector<std::string>& extra_exposed) {
  auto origin = request.headers.get("Origin").value_or("");
  if (!origin_allowed(allowed, origin)) return;
  response.headers.set("Access-Control-Allow-Origin", origin);
  response.headers.set("Vary", "Origin");
  std::string exposed(kExposed);
  for (const auto& h : extra_exposed) exposed.append(", ").append(h);
  response.headers.set("Access-Control-Expose-Headers", exposed);
}

}  // namespace tessivo::http
