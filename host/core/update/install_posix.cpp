// Linux: the program is one file, so an install is a rename. The verified download gets the
// program's permissions and is renamed over it: rename() swaps the folder's entry in one
// step, so the program file is always the old one or the new one, never half of each, and
// the running process keeps its old image until it restarts into the new file.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "install.h"

namespace tessivo::host::update {
namespace {

std::string why() {
  return std::strerror(errno);
}

bool syncPath(const std::filesystem::path& path, int flags) {
  const int fd = ::open(path.c_str(), flags | O_CLOEXEC);
  if (fd < 0) return false;
  const bool ok = ::fsync(fd) == 0;
  ::close(fd);
  return ok;
}

}  // namespace

Result<std::filesystem::path> createDownloadFile(const std::filesystem::path& executable,
                                                 InstallerKind) {
  std::string name =
      (executable.parent_path() / ("." + executable.filename().string() + ".update-XXXXXX"))
          .string();
  const int fd = ::mkstemp(name.data());
  if (fd < 0)
    return fail("cannot write the update next to the program in " +
                executable.parent_path().string() + ": " + why());
  ::close(fd);
  return std::filesystem::path(name);
}

Result<Installed> runInstaller(const std::filesystem::path& download,
                               const std::filesystem::path& executable, InstallerKind kind) {
  if (kind != InstallerKind::kExecutable) return fail("this platform installs programs only");
  struct stat program {};
  if (::stat(executable.c_str(), &program) != 0)
    return fail("cannot read the program file " + executable.string() + ": " + why());
  if (::chmod(download.c_str(), (program.st_mode & 07777) | S_IRUSR | S_IXUSR) != 0 ||
      !syncPath(download, O_RDONLY))
    return fail("cannot prepare the new program file: " + why());
  if (::rename(download.c_str(), executable.c_str()) != 0)
    return fail("cannot put the new program in place of " + executable.string() + ": " + why());
  // The rename itself reaches the disk with the folder.
  syncPath(executable.parent_path(), O_RDONLY | O_DIRECTORY);
  return Installed{false};
}

}  // namespace tessivo::host::update
