// The backend's console log: one line per event on standard error, written whole so
// lines of different threads never interleave. Never pass secrets, tokens, passwords,
// codes meant for one person's mailbox or query strings to it.
#pragma once

#include <string_view>

namespace tessivo::log {

void info(std::string_view area, std::string_view message);
void warn(std::string_view area, std::string_view message);
void error(std::string_view area, std::string_view message);

}  // namespace tessivo::log
