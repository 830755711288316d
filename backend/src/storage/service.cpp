/*
 * Does the storage service's database and disk work. Every statement about objects runs through
 * db_.as_role with the caller's role and claims, so the row-level policies of storage.objects
 * apply; bucket lookups run as service_role. Plain uploads stream into a temporary file through
 * copy_body, and check_write probes whether an insert would pass. publish inserts the row and
 * renames the file into place within the same database work, and remove deletes rows and their
 * files before the commit. Database failures become storage-js-shaped answers through
 * db_error_response.
 */
#include "storage/service.h"

#include <fcntl.h>
#include <unistd.h>

#include <boost/system/system_error.hpp>
#include <cerrno>
#include <system_error>

#include "settings/settings.h"
#include "storage/store.h"
#include "util/crypto.h"
#include "util/log.h"
#include "util/time.h"

namespace tessivo::storage {
namespace {

namespace fs = std::filesystem;
using boost::asio::awaitable;

// The read buffer size shared by copy_body and discard_body.
constexpr std::size_t kPiece = 64 * 1024;
const std::string kServiceClaims = R"({"role":"service_role"})";

// A caller without a user id, such as an anonymous one, gets a null owner; the SQL casts the id to
// uuid.
db::Param owner_param(const auth::Caller& caller) {
  if (caller.user_id.empty()) return std::nullopt;
  return caller.user_id;
}

// A failure of the file system inside database work: reported as a query error so
// the transaction rolls back and the pool's connection is handed back as usual.
[[noreturn]] void throw_io(const std::string& what) {
  // 58030 is PostgreSQL's io_error code. Because the kind is query, db_error_response logs it and
  // answers 500 rather than 503.
  throw db::QueryError(db::Error{db::Error::Kind::query, "58030", what, "", ""});
}

// Renames `from` to `to`, making the folders on the way. A concurrent removal may
// delete a folder that has just become empty, so a vanished folder is made again.
void move_into_place(const fs::path& from, const fs::path& to) {
  // Example: a concurrent remove deletes the parent folder between create_directories and rename.
  // The rename then fails with no_such_file_or_directory while `from` still exists, so the next
  // try makes the folder again.
  for (int attempt = 0; attempt < 3; ++attempt) {
    std::error_code ec;
    fs::create_directories(to.parent_path(), ec);
    fs::rename(from, to, ec);
    if (!ec) return;
    // Any other error, or a missing source file, fails at once, because remaking the folders
    // cannot help.
    if (ec != std::errc::no_such_file_or_directory || !fs::exists(from)) {
      throw_io("cannot move an upload into place: " + ec.message());
    }
  }
  throw_io("cannot move an upload into place: its folder keeps vanishing");
}

}  // namespace

http::Response error_response(unsigned status, std::string_view error, std::string_view message) {
  return http::Response::json(
      status, {{"statusCode", std::to_string(status)}, {"error", error}, {"message", message}});
}

// Traced: a lost connection is not of kind query and gives 503 without logging; sqlstate 23505
// gives 409; an unknown sqlstate is logged and gives 500.
http::Response db_error_response(const db::Error& error) {
  if (error.kind != db::Error::Kind::query) {
    return error_response(503, "Service unavailable",
                          "The storage service cannot reach its database right now");
  }
  if (error.sqlstate == "42501") {
    return error_response(403, "Unauthorized", "new row violates row-level security policy");
  }
  if (error.sqlstate == "23505")
    return error_response(409, "Duplicate", "The resource already exists");
  log::error("storage", "database work failed: " + error.message);
  return error_response(500, "Internal", "Internal server error");
}

http::Response credentials_response(const auth::CallerResult& result) {
  return error_response(401, "Unauthorized",
                        result.message.empty() ? "Invalid credentials" : result.message);
}

nlohmann::json metadata_json(const ObjectMeta& meta) {
  // The size appears twice, under size and contentLength. lastModified is the time this JSON is
  // built, not the file's time.
  return {{"mimetype", meta.content_type},
          {"size", meta.size},
          {"contentLength", meta.size},
          {"cacheControl", meta.cache_control},
          {"lastModified", iso8601(std::chrono::system_clock::now())},
          {"httpStatusCode", 200}};
}

fs::path Service::uploads_dir() const {
  return fs::path(settings_.storage_dir) / "uploads";
}

fs::path Service::temp_file() const {
  return uploads_dir() / ("tmp-" + crypto::to_hex(crypto::random_bytes(16)));
}

awaitable<Expected<std::optional<Bucket>, db::Error>> Service::bucket(std::string bucket_id) {
  // Read as service_role whatever the caller is, so the caller's policies play no part in finding
  // the bucket or its limit.
  co_return co_await db_.as_role(db::Role::service_role, kServiceClaims, [&](db::Connection& c) {
    auto r = c.exec("select id, file_size_limit from storage.buckets where id = $1", {bucket_id});
    std::optional<Bucket> found;
    if (r.rows() == 1) {
      found = Bucket{r.text(0, "id"), std::nullopt};
      // A null file_size_limit leaves size_limit empty, meaning no limit; any row count other than
      // one gives nullopt.
      if (auto limit = r.get(0, "file_size_limit"))
        found->size_limit = std::stoull(std::string(*limit));
    }
    return found;
  });
}

awaitable<Expected<WriteCheck, db::Error>> Service::check_write(const auth::Caller& caller,
                                                                std::string bucket,
                                                                std::string name, bool upsert) {
  co_return co_await db_.as_role(caller.role, caller.claims_json(), [&](db::Connection& c) {
    // In PostgreSQL a failed statement aborts the transaction until a rollback to a savepoint. The
    // savepoint therefore lets the probe fail and still undo its delete and insert without ending
    // the as_role work.
    c.exec("savepoint probe");
    WriteCheck answer = WriteCheck::allowed;
    try {
      // With upsert the existing row is deleted first, under the caller's delete policies. If
      // those policies hide the row, nothing is deleted and the insert's 23505 reports `exists`.
      if (upsert)
        c.exec("delete from storage.objects where bucket_id = $1 and name = $2", {bucket, name});
      c.exec(
          "insert into storage.objects (bucket_id, name, owner, metadata) "
          "values ($1, $2, $3::uuid, '{}'::jsonb)",
          {bucket, name, owner_param(caller)});
    } catch (const db::QueryError& e) {
      // 42501 is the policy refusal and 23505 the unique violation; any other error is rethrown
      // out of the work.
      if (e.error().sqlstate == "42501")
        answer = WriteCheck::forbidden;
      else if (e.error().sqlstate == "23505")
        answer = WriteCheck::exists;
      else
        throw;
    }
    // The probe only asks; nothing of it stays.
    c.exec("rollback to savepoint probe");
    return answer;
  });
}

awaitable<Expected<std::string, db::Error>> Service::publish(const auth::Caller& caller,
                                                             std::string bucket, std::string name,
                                                             fs::path temp, ObjectMeta meta,
                                                             bool upsert) {
  const fs::path target = object_file(settings_, bucket, name);
  const std::string metadata = metadata_json(meta).dump();
  auto outcome = co_await db_.as_role(caller.role, caller.claims_json(), [&](db::Connection& c) {
    if (upsert)
      c.exec("delete from storage.objects where bucket_id = $1 and name = $2", {bucket, name});
    auto r = c.exec(
        "insert into storage.objects (bucket_id, name, owner, metadata) "
        "values ($1, $2, $3::uuid, $4::jsonb) returning id::text",
        {bucket, name, owner_param(caller), metadata});
    // The row's lock keeps any other writer of this name waiting until we commit, so
    // the file that lands here is the one the row describes.
    move_into_place(temp, target);
    return r.text(0, "id");
  });
  std::error_code ec;
  // On failure the temporary file is removed; on success the rename has already moved it away.
  if (!outcome) fs::remove(temp, ec);
  co_return outcome;
}

awaitable<Expected<std::optional<StoredObject>, db::Error>> Service::find(
    const auth::Caller& caller, std::string bucket, std::string name) {
  co_return co_await db_.as_role(caller.role, caller.claims_json(), [&](db::Connection& c) {
    auto r = c.exec(
        "select id::text as id, coalesce(metadata, '{}'::jsonb)::text as metadata "
        "from storage.objects where bucket_id = $1 and name = $2",
        {bucket, name});
    std::optional<StoredObject> found;
    if (r.rows() == 1) {
      // Parsing with exceptions off turns bad text into a non-object, which is replaced by {};
      // coalesce already turns a null column into {}.
      found = StoredObject{r.text(0, "id"),
                           nlohmann::json::parse(r.text(0, "metadata"), nullptr, false)};
      if (!found->metadata.is_object()) found->metadata = nlohmann::json::object();
    }
    return found;
  });
}

awaitable<Expected<nlohmann::json, db::Error>> Service::remove(const auth::Caller& caller,
                                                               std::string bucket,
                                                               std::vector<std::string> names) {
  // The names go as one JSON array parameter: ["a.png","b/c.png"] becomes two text values for the
  // `in` list. Names with no row, or hidden by policy, are simply absent from the result.
  const std::string list = nlohmann::json(names).dump();
  co_return co_await db_.as_role(caller.role, caller.claims_json(), [&](db::Connection& c) {
    auto r = c.exec(
        "with gone as ("
        "  delete from storage.objects"
        "  where bucket_id = $1 and name in (select jsonb_array_elements_text($2::jsonb))"
        "  returning *)"
        "select name, json_build_object('name', name, 'bucket_id', bucket_id, 'owner', owner, "
        "'id', id,"
        "  'updated_at', updated_at, 'created_at', created_at, 'last_accessed_at', "
        "last_accessed_at,"
        "  'metadata', metadata)::text as row from gone",
        {bucket, list});
    nlohmann::json rows = nlohmann::json::array();
    std::vector<std::string> removed;
    for (int i = 0; i < r.rows(); ++i) {
      removed.push_back(r.text(i, "name"));
      // Each row is built as JSON by json_build_object in SQL and parsed back here.
      rows.push_back(nlohmann::json::parse(r.text(i, "row")));
    }
    // Before the commit: the deleted rows stay locked until then, so an upload of the
    // same name waits and its file cannot be the one removed here.
    remove_object_files(settings_, bucket, removed);
    return rows;
  });
}

// Loops over short writes. Example: for 100 KiB, a write returning 65536 leaves 36864 bytes for
// the next call; EINTR retries the same call.
void write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      throw std::system_error(errno, std::generic_category(), "writing an upload");
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
}

awaitable<BodyEnd> copy_body(http::BodyReader& reader, int fd, std::uint64_t room,
                             std::uint64_t& written) {
  std::vector<char> piece(kPiece);
  for (;;) {
    std::size_t got = 0;
    try {
      got = co_await reader.read_some(piece);
    } catch (const boost::system::system_error&) {
      co_return BodyEnd::cut_off;
    }
    if (got == 0) co_return BodyEnd::complete;
    // The check comes before the write, so a piece that would pass `room` is not written at all.
    // Example: room 100, written 90 and got 20 give too_large with 90 bytes in the file.
    if (got > room - written) co_return BodyEnd::too_large;
    write_all(fd, std::string_view(piece.data(), got));
    written += got;
  }
}

awaitable<bool> discard_body(http::BodyReader* reader, std::uint64_t limit) {
  // No reader means no body to drain, which counts as done.
  if (!reader) co_return true;
  // A body announced as larger than `limit` is refused without reading any of it.
  if (auto announced = reader->content_length(); announced && *announced > limit) co_return false;
  std::vector<char> piece(kPiece);
  std::uint64_t seen = 0;
  for (;;) {
    std::size_t got = 0;
    try {
      got = co_await reader->read_some(piece);
    } catch (const boost::system::system_error&) {
      co_return false;
    }
    if (got == 0) co_return true;
    seen += got;
    if (seen > limit) co_return false;
  }
}

}  // namespace tessivo::storage
