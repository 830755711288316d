// What the server answers before any handler runs, decided from a request's header
// alone: CORS preflights, paths no module serves, routes only this machine may use, and
// the apikey check. Pure; the server (server.cpp) calls it for every request and, on a
// refusal, reads and discards the body it did not need.
#pragma once

#include <optional>

#include "http/message.h"
#include "http/router.h"

namespace tessivo {
struct Settings;
}

namespace tessivo::http {

// Whether the request's Host header names this machine: localhost, 127.0.0.1 or [::1],
// with or without a port.
bool addressed_to_loopback(const Request& request);

// The answer to give instead of running the route, or nullopt to go on with `route`.
std::optional<Response> gate(const Request& request, const Route* route, const Settings& settings);

}  // namespace tessivo::http
