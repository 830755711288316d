/*
 * Checks bucket ids and object names so that joining them under the storage folder cannot leave
 * it, maps them to paths, and deletes object files. After each deleted file it also deletes the
 * folders that file leaves empty, stopping below the bucket's own folder.
 */
#include "storage/store.h"

#include <system_error>

#include "settings/settings.h"
#include "util/log.h"

namespace tessivo::storage {

namespace fs = std::filesystem;

bool valid_bucket(std::string_view bucket) {
  // Only lowercase letters, digits, '-' and '_' pass, so a bucket id can hold no '/' or '.' (for
  // example "a.b" or "../x"), and it stays a single folder name.
  if (bucket.empty() || bucket.size() > 63) return false;
  for (char c : bucket) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    if (!ok) return false;
  }
  return true;
}

bool valid_object_name(std::string_view name) {
  if (name.empty() || name.size() > 1024) return false;
  std::size_t start = 0;
  while (true) {
    std::size_t end = name.find('/', start);
    std::string_view segment =
        name.substr(start, end == std::string_view::npos ? end : end - start);
    if (segment.empty() || segment == "." || segment == "..") return false;
    for (unsigned char c : segment) {
      // The bytes are read as unsigned, so UTF-8 bytes of 0x80 and above pass, while control
      // bytes, DEL and '\\' do not.
      if (c < 0x20 || c == 0x7f || c == '\\') return false;
    }
    if (end == std::string_view::npos) return true;
    start = end + 1;
  }
}

fs::path objects_root(const Settings& settings) {
  return fs::path(settings.storage_dir) / "objects";
}

fs::path object_file(const Settings& settings, std::string_view bucket, std::string_view name) {
  return objects_root(settings) / fs::path(std::string(bucket)) / fs::path(std::string(name));
}

void remove_object_files(const Settings& settings, std::string_view bucket,
                         const std::vector<std::string>& names) {
  // With an invalid bucket, the whole list is skipped without a log.
  if (!valid_bucket(bucket)) return;
  const fs::path bucket_dir = objects_root(settings) / fs::path(std::string(bucket));
  for (const auto& name : names) {
    if (!valid_object_name(name)) continue;
    fs::path file = object_file(settings, bucket, name);
    std::error_code ec;
    fs::remove(file, ec);
    // A missing file counts as removed, so the folder walk below still runs for it.
    if (ec && ec != std::errc::no_such_file_or_directory) {
      log::warn("storage", "cannot remove a stored file: " + ec.message());
      continue;
    }
    // Empty folders of a conversation or message go with their last file; remove() of a
    // folder that still holds something fails harmlessly and ends the walk.
    for (fs::path dir = file.parent_path(); dir != bucket_dir && dir.has_relative_path();
         dir = dir.parent_path()) {
      // remove() returns false with no error when the folder is already gone. Either way the walk
      // stops.
      if (!fs::remove(dir, ec) || ec) break;
    }
  }
}

}  // namespace tessivo::storage
