// Where stored objects live on disk, and the name rules every storage path obeys.
//
// The bytes of object <bucket>/<name> are the file <storage_dir>/objects/<bucket>/<name>;
// its metadata is the row of storage.objects. A row means the bytes are complete: bytes are
// written to a temporary file first, renamed into place, and only then is the row inserted.
// Files without a row (a crash between rename and insert) are never served and are
// overwritten by the next upload of that name.
//
// Names come from requests, so they are checked before they touch a path: segments separated
// by '/', none empty, "." or "..", no control characters or backslashes, at most 1024 bytes.
// A checked name can be appended to the objects folder without leaving it.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace tessivo {
struct Settings;
}

namespace tessivo::storage {

// Bucket ids: 1 to 63 of a-z, 0-9, '-' and '_'.
bool valid_bucket(std::string_view bucket);
// Object names by the rule above (UTF-8 is allowed; it is not checked further).
bool valid_object_name(std::string_view name);

// The folder holding every bucket's bytes.
std::filesystem::path objects_root(const Settings& settings);
// The file of one object. Both arguments must have passed the checks above.
std::filesystem::path object_file(const Settings& settings, std::string_view bucket,
                                  std::string_view name);

// Removes the files of objects whose rows are gone, and the folders this leaves empty up to
// the bucket's folder. Missing files are fine (removed already); other failures are logged
// and skipped: a leftover file without a row is never served. Invalid names are skipped.
void remove_object_files(const Settings& settings, std::string_view bucket,
                         const std::vector<std::string>& names);

}  // namespace tessivo::storage
