// The content security policy every page of the interface runs under.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tessivo::host {

// Deployment values fixed when the executable is built.
struct CspSettings {
  // The backend project's origin ("https://abc.example.co" or, for a local or
  // on-board backend, "http://127.0.0.1:55321"); empty when none was configured,
  // in which case the interface only shows its configuration status.
  std::string backendOrigin;
  // The media server's cloud domain ("media.example.net"): any sub-domain of it may
  // be reached. Empty when calls are signalled through the backend itself.
  std::string mediaDomain;
  // The media server's own WebSocket origin ("ws://127.0.0.1:8188" for the local Janus,
  // "wss://media.ship.lan" for a crew server), or empty.
  std::string mediaOrigin;
};

// The policy text, directive by directive. An https backend is allowed over https
// and wss; a plain-http one (a loopback or ship's-network server) over http and ws.
std::string contentSecurityPolicy(const CspSettings& settings);

// The origin of a configured backend URL (scheme, host and port; lower-case, no
// path), or empty when the URL is not a plain http(s) URL that is safe to place in a
// policy.
std::optional<std::string> backendOriginOf(std::string_view url);

// The origin of a media server's WebSocket URL (ws or wss, lower-case, no path), or empty
// when it is not such a URL that is safe to place in a policy.
std::optional<std::string> mediaOriginOf(std::string_view url);

// Whether a media domain is a plain host name that is safe to place in a policy.
bool isValidMediaDomain(std::string_view domain);

}  // namespace tessivo::host
