// The environment file the interface is built with (KEY=value lines: SUPABASE_URL,
// SUPABASE_PUBLISHABLE_KEY, MEDIA_DOMAIN). The build step reads the same file to make
// the content security policy, so it must read it exactly as the interface build
// (vite.config.ts) does; were the two to differ, the program could be built for a
// backend that its own policy then blocks.
#pragma once

#include <map>
#include <string>
#include <string_view>

namespace tessivo::host {

// Lines "KEY=value" with KEY of capitals, digits and underscores (not starting with a
// digit); white space around key and value is dropped and one pair of matching quotes
// around the value removed. Other lines, comments among them, are skipped; a later
// line wins over an earlier one.
std::map<std::string, std::string> parseClientEnv(std::string_view text);

}  // namespace tessivo::host
