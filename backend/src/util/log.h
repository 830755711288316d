// The backend's console log: one line per event on standard error, written whole so
// lines of different threads never interleave. Never pass secrets, tokens, passwords
// or query strings to it. (The one exception by design: without SMTP, the dev mailbox
// prints each mail's code, so a developer can read it on the console.)
#pragma once

#include <string_view>

namespace tessivo::log {

void info(std::string_view area, std::string_view message);
void warn(std::string_view area, std::string_view message);
void error(std::string_view area, std::string_view message);

}  // namespace tessivo::log
