// Which links the interface may hand to the system browser.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tessivo::host {

// True only for an absolute "http://" or "https://" URL with a host: no mail or
// telephone links, no file paths, no script URLs, nothing relative, and nothing with
// spaces or control characters that another program could read differently.
bool isExternalUrlAllowed(std::string_view url);

// "localhost", "127.0.0.1" (any address of 127.0.0.0/8) or "::1" (with or without
// brackets), letter case ignored: names that never leave this machine.
bool isLoopbackHost(std::string_view host);

// The development server's origin the host may load the interface from instead of its
// stored files: "http://" + a loopback host + ":" + a port, nothing else (no path, no
// user information, no other scheme), since the page it loads gets the bridge. A single
// trailing "/" is dropped. Empty when `url` is anything else.
std::optional<std::string> devServerOrigin(std::string_view url);

}  // namespace tessivo::host
