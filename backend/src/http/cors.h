// CORS for the browser origins in the settings (the desktop host's page, and the
// test page in tests). Pure functions: the server calls them around every request.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "http/message.h"

namespace tessivo::http {

// Whether `origin` is on the list ("*" on the list allows every origin).
bool origin_allowed(const std::vector<std::string>& allowed, std::string_view origin);

// True for a CORS preflight: OPTIONS with Origin and Access-Control-Request-Method.
bool is_preflight(const Request& request);

// The answer to a preflight. Without an allowed origin it carries no CORS headers,
// so the browser refuses the real request.
Response preflight_response(const Request& request, const std::vector<std::string>& allowed);

// Adds the CORS headers to an answer for an allowed origin; nothing otherwise.
void add_cors_headers(Response& response, const Request& request,
                      const std::vector<std::string>& allowed,
                      const std::vector<std::string>& extra_exposed = {});

}  // namespace tessivo::http
