// Names for files the interface saves to the user's Downloads folder. The name comes
// from a sender, so it is treated as hostile: it must not leave the folder, hide, fake
// its extension or replace a file that is already there.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace tessivo::host {

// The last path segment of a suggested name with control and bidirectional-override
// characters removed, characters no file system accepts replaced by "_", leading and
// trailing dots and spaces trimmed, reserved device names defused and the length
// bounded. Never empty: "download" stands in for a name with nothing left.
std::string sanitizeDownloadName(std::string_view suggested);

// The first of "name.ext", "name (1).ext", "name (2).ext", … that `taken` says is free;
// empty if even a very long run is taken.
std::string uniqueDownloadName(const std::string& name,
                               const std::function<bool(const std::string&)>& taken);

}  // namespace tessivo::host
