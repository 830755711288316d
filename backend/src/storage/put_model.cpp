/*
 * Copies every regular file under a local folder into the ml-models bucket, under the given name
 * as a prefix. put_model checks the settings, the name and the folder, then walks the tree without
 * following links and collects pairs of source path and object name. For each pair it copies the
 * file, synced, to a random temporary name under <storage_dir>/uploads. In one transaction per
 * file it then upserts the storage.objects row and renames the copy onto the object's path. Exit
 * status 2 means unusable input, 1 a failure while reading or storing, and 0 that every file was
 * stored; files stored before a failure stay stored, since each has its own transaction.
 */
#include "storage/put_model.h"

#include <fcntl.h>
#include <unistd.h>

#include <ostream>
#include <vector>

#include "db/connection.h"
#include "settings/settings.h"
#include "storage/service.h"
#include "storage/store.h"
#include "util/crypto.h"

namespace tessivo::storage {
namespace {

namespace fs = std::filesystem;

std::string media_type(const fs::path& file) {
  return file.extension() == ".json" ? "application/json" : "application/octet-stream";
}

// Copies `from` to a new file `to` and flushes it to the disk.
bool copy_synced(const fs::path& from, const fs::path& to) {
  std::error_code ec;
  // With copy_options::none an existing `to` makes the copy fail instead of being overwritten.
  if (!fs::copy_file(from, to, fs::copy_options::none, ec) || ec) return false;
  int fd = ::open(to.c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0) return false;
  // The fsync result is kept so that close still runs and the descriptor is released; both must
  // succeed.
  bool ok = ::fsync(fd) == 0;
  return ::close(fd) == 0 && ok;
}

}  // namespace

int put_model(const Settings& settings, db::Connection& conn, const fs::path& folder,
              const std::string& name, std::ostream& out, std::ostream& err) {
  if (settings.storage_dir.empty()) {
    err << "admin put-model: no storage folder (set TESSIVO_STORAGE_DIR or --storage-dir)\n";
    return 2;
  }
  if (!valid_object_name(name)) {
    err << "admin put-model: '" << name << "' is not a usable object folder name\n";
    return 2;
  }
  std::error_code ec;
  if (!fs::is_directory(folder, ec)) {
    err << "admin put-model: " << folder.string() << " is not a folder\n";
    return 2;
  }
  // Regular files only; links are not followed, so nothing outside the folder goes in.
  std::vector<std::pair<fs::path, std::string>> files;
  // An error from opening or advancing the walk ends the loop with `ec` set, and the check after
  // the loop reports it.
  for (fs::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    if (it->symlink_status().type() != fs::file_type::regular) continue;
    // generic_string uses '/' separators, so name "m/a" and file <folder>/sub/w.bin give the
    // object "m/a/sub/w.bin".
    std::string object = name + "/" + fs::relative(it->path(), folder).generic_string();
    if (!valid_object_name(object)) {
      err << "admin put-model: skipping " << it->path().string()
          << " (its name cannot be an object name)\n";
      continue;
    }
    files.emplace_back(it->path(), object);
  }
  if (ec) {
    err << "admin put-model: cannot read " << folder.string() << ": " << ec.message() << "\n";
    return 1;
  }
  if (files.empty()) {
    err << "admin put-model: " << folder.string() << " holds no files\n";
    return 2;
  }

  const fs::path temp_dir = fs::path(settings.storage_dir) / "uploads";
  // The error here is not checked; a folder that could not be made shows up as a failed copy
  // below.
  fs::create_directories(temp_dir, ec);
  for (const auto& [source, object] : files) {
    // 16 random bytes give a 32-character hex name, the same form Service::temp_file uses.
    const fs::path temp = temp_dir / ("tmp-" + crypto::to_hex(crypto::random_bytes(16)));
    if (!copy_synced(source, temp)) {
      fs::remove(temp, ec);
      err << "admin put-model: cannot copy " << source.string() << " into the storage folder\n";
      return 1;
    }
    // The size is read from the temporary copy, so it describes the bytes that are actually
    // stored.
    ObjectMeta meta{media_type(source), "max-age=3600", fs::file_size(temp, ec)};
    try {
      db::in_transaction(conn, [&] {
        // The owner is null, and on a name that already exists only metadata and updated_at
        // change, so running the command again replaces the files.
        conn.exec(
            "insert into storage.objects (bucket_id, name, owner, metadata) values ('ml-models', "
            "$1, null, $2::jsonb) "
            "on conflict (bucket_id, name) do update set metadata = excluded.metadata, updated_at "
            "= now()",
            {object, metadata_json(meta).dump()});
        const fs::path target = object_file(settings, "ml-models", object);
        fs::create_directories(target.parent_path());
        // create_directories and rename take no error_code here, so a failure throws out of the
        // transaction's work and reaches the catch below.
        fs::rename(temp, target);
      });
    } catch (const std::exception& e) {
      // After a successful rename nothing is left at `temp`, so this only removes a copy that
      // never moved.
      fs::remove(temp, ec);
      err << "admin put-model: cannot store " << object << ": " << e.what() << "\n";
      return 1;
    }
    out << "stored ml-models/" << object << " (" << meta.size << " bytes)\n";
  }
  return 0;
}

}  // namespace tessivo::storage
