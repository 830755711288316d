// Which links the interface may hand to the system browser.
#pragma once

#include <string_view>

namespace tessivo::host {

// True only for an absolute "http://" or "https://" URL with a host: no mail or
// telephone links, no file paths, no script URLs, nothing relative, and nothing with
// spaces or control characters that another program could read differently.
bool isExternalUrlAllowed(std::string_view url);

}  // namespace tessivo::host
