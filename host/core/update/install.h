// The platform's half of an install: where a download waits while it is checked, and how
// a checked one is put to work. Linux replaces the program file itself; Windows starts the
// setup program or the installer package (compiled on Windows only).
#pragma once

#include <filesystem>

#include "manifest.h"
#include "result.h"

namespace tessivo::host::update {

struct Installed {
  // Windows: the installer now runs and closes this program itself, so the process must
  // end without restarting. Linux: false, a restart runs the new program.
  bool processMustEnd = false;
};

// A new, empty file for the download. Linux: beside the program (the final rename must not
// cross file systems), which fails at once when the program's folder is not writable.
// Windows: in the user's temporary folder, named for its kind (".exe", ".msi").
Result<std::filesystem::path> createDownloadFile(const std::filesystem::path& executable,
                                                 InstallerKind kind);

// Puts a verified download to work; on failure the download is left for the caller.
Result<Installed> runInstaller(const std::filesystem::path& download,
                               const std::filesystem::path& executable, InstallerKind kind);

}  // namespace tessivo::host::update
