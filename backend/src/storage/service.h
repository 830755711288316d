// The storage service's shared work: buckets, the database side of objects, error
// answers in storage-js's shape, and streaming request bodies to disk.
//
// Who may read, write and remove which object is decided by the row-level policies of
// storage.objects: every statement about objects runs as the caller. The server's own
// bookkeeping (bucket sizes) runs as service_role.
//
// An object is written in three steps so that a reader never sees half of one: the
// bytes go to a temporary file, the row is inserted as the caller, the file is renamed
// into place, and only then does the transaction commit. A refused insert (policy,
// an object of that name) leaves the stored object untouched.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "auth/caller.h"
#include "db/pool.h"
#include "http/message.h"

namespace tessivo {
struct Settings;
}

namespace tessivo::storage {

// {"statusCode": "<status>", "error": …, "message": …}: what storage-js turns into a
// StorageApiError.
http::Response error_response(unsigned status, std::string_view error, std::string_view message);
// A failed database call: 503 when the database is out of reach, 403 for a refusal
// by a policy, 409 for an object that exists, 500 otherwise.
http::Response db_error_response(const db::Error& error);
// 401 for credentials that are not acceptable (expired or forged tokens).
http::Response credentials_response(const auth::CallerResult& result);

struct Bucket {
  std::string id;
  std::optional<std::uint64_t> size_limit;  // bytes per object; none = no limit
};

struct ObjectMeta {
  std::string content_type;   // "application/octet-stream" when none was given
  std::string cache_control;  // as sent back on download, e.g. "max-age=3600"
  std::uint64_t size = 0;
};

struct StoredObject {
  std::string id;
  nlohmann::json metadata;
};

enum class WriteCheck { allowed, forbidden, exists };

// Where a request body went, and how it ended.
enum class BodyEnd { complete, too_large, cut_off };

class Service {
 public:
  Service(const Settings& settings, db::Pool& db) : settings_(settings), db_(db) {}

  const Settings& settings() const { return settings_; }

  boost::asio::awaitable<Expected<std::optional<Bucket>, db::Error>> bucket(std::string bucket_id);

  // Whether the caller may create this object now (a probe insert as the caller,
  // rolled back): refused by policy, or blocked by an object of that name (unless
  // `upsert`, when the caller may replace objects it may remove).
  boost::asio::awaitable<Expected<WriteCheck, db::Error>> check_write(const auth::Caller& caller,
                                                                      std::string bucket,
                                                                      std::string name,
                                                                      bool upsert);

  // Makes the bytes of `temp` the object: inserts the row as the caller (replacing
  // an existing one when `upsert` and the policies allow), renames the file into
  // place, then commits. 23505 / 42501 come back as db::Error sqlstates. The
  // temporary file is gone afterwards either way.
  boost::asio::awaitable<Expected<std::string, db::Error>> publish(const auth::Caller& caller,
                                                                   std::string bucket,
                                                                   std::string name,
                                                                   std::filesystem::path temp,
                                                                   ObjectMeta meta, bool upsert);

  // The object's row as the caller may see it; nullopt when there is none for them.
  boost::asio::awaitable<Expected<std::optional<StoredObject>, db::Error>> find(
      const auth::Caller& caller, std::string bucket, std::string name);

  // Removes the named objects the caller may remove, with their files; gives the
  // removed rows in the shape storage-js expects from remove().
  boost::asio::awaitable<Expected<nlohmann::json, db::Error>> remove(
      const auth::Caller& caller, std::string bucket, std::vector<std::string> names);

  // A new temporary file under <storage_dir>/uploads/ for a plain upload's bytes.
  std::filesystem::path temp_file() const;
  std::filesystem::path uploads_dir() const;

 private:
  const Settings& settings_;
  db::Pool& db_;
};

// Copies a request body into `fd` as it arrives, writing at most `room` bytes; each
// piece is written as soon as it is read, so what arrived before a broken
// connection stays in the file. `written` counts what went in.
boost::asio::awaitable<BodyEnd> copy_body(http::BodyReader& reader, int fd, std::uint64_t room,
                                          std::uint64_t& written);

// Reads and throws away the rest of a body we refused, up to `limit` bytes, so the
// client, still sending, gets to read our answer; false when it could not.
boost::asio::awaitable<bool> discard_body(http::BodyReader* reader, std::uint64_t limit);

// Writes all of `data` to `fd`; throws std::system_error on failure.
void write_all(int fd, std::string_view data);

// The object metadata kept in storage.objects.metadata.
nlohmann::json metadata_json(const ObjectMeta& meta);

}  // namespace tessivo::storage
