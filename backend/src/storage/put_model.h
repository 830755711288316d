// `tessivo-backend admin put-model <folder> [<name>]`: stores every file under
// <folder> in bucket ml-models as "<name>/<path inside the folder>", replacing what
// was there. The interface downloads the background-removal model from there; no
// client may write to that bucket, so this command is how the files get in.
#pragma once

#include <filesystem>
#include <iosfwd>
#include <string>
#include <string_view>

namespace tessivo {
struct Settings;
namespace db {
class Connection;
}
}  // namespace tessivo

namespace tessivo::storage {

// The folder the interface's background remover loads its model from.
constexpr std::string_view kDefaultModelName = "isnet-general/440dea96";

// Gives the exit status; reports each file on `out` and problems on `err`.
int put_model(const Settings& settings, db::Connection& conn, const std::filesystem::path& folder,
              const std::string& name, std::ostream& out, std::ostream& err);

}  // namespace tessivo::storage
