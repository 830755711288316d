// Objects: upload, download (with byte ranges) and removal.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <boost/system/system_error.hpp>
#include <filesystem>
#include <limits>

#include "http/query.h"
#include "settings/settings.h"
#include "storage/handlers.h"
#include "storage/store.h"
#include "storage/wire.h"
#include "util/json.h"
#include "util/log.h"

namespace tessivo::storage {
namespace {

namespace fs = std::filesystem;
using boost::asio::awaitable;
using http::Request;
using http::Response;

constexpr std::string_view kPrefix = "/storage/v1/object/";
// Room for the form's boundaries and its small text fields around the file.
constexpr std::uint64_t kFormOverhead = 64 * 1024;
constexpr std::size_t kMaxTextField = 4096;
constexpr std::size_t kMaxRemoveBody = 1024 * 1024;
constexpr std::size_t kMaxRemoveNames = 1000;

struct Target {
  std::string bucket;
  std::string name;  // empty when the path names only the bucket
};

// "/storage/v1/object/[authenticated/]<bucket>[/<name>]", percent-decoded.
std::optional<Target> parse_target(std::string_view path, bool allow_authenticated) {
  if (path.substr(0, kPrefix.size()) != kPrefix) return std::nullopt;
  auto decoded = http::percent_decode(path.substr(kPrefix.size()), false);
  if (!decoded) return std::nullopt;
  std::string_view rest = *decoded;
  if (allow_authenticated && rest.substr(0, 14) == "authenticated/") rest.remove_prefix(14);
  auto slash = rest.find('/');
  Target t;
  t.bucket = std::string(rest.substr(0, slash));
  if (slash != std::string_view::npos) t.name = std::string(rest.substr(slash + 1));
  return t;
}

Response bucket_not_found() {
  return error_response(404, "Bucket not found", "Bucket not found");
}
Response object_not_found() {
  return error_response(404, "not_found", "Object not found");
}
Response invalid_key() {
  return error_response(400, "Invalid Input", "The object name is not valid");
}
Response forbidden() {
  return error_response(403, "Unauthorized", "new row violates row-level security policy");
}
Response exists() {
  return error_response(409, "Duplicate", "The resource already exists");
}
Response too_large() {
  return error_response(413, "Payload too large", "The object exceeded the maximum allowed size");
}

// Answers a refusal after reading the rest of the body the client is still sending.
awaitable<Response> refuse(Request& req, Response answer) {
  co_await discard_body(req.body_reader, kDiscardLimit);
  co_return answer;
}

std::string cache_control_of(std::string_view given) {
  if (given.empty()) return "max-age=3600";
  // The form field is a number of seconds; the header is sent as is.
  bool digits =
      std::all_of(given.begin(), given.end(), [](char c) { return c >= '0' && c <= '9'; });
  return digits ? "max-age=" + std::string(given) : std::string(given);
}

bool printable(std::string_view s) {
  return std::all_of(s.begin(), s.end(),
                     [](char c) { return static_cast<unsigned char>(c) >= 0x20 && c != 0x7F; });
}

// The body of a multipart upload: the file part goes to `fd`, text fields are kept.
struct FormUpload {
  std::uint64_t written = 0;
  bool file_seen = false;
  bool in_file = false;
  bool over_limit = false;
  std::string content_type;
  std::string cache_control;
  std::string* field = nullptr;
  std::string ignored;
};

awaitable<BodyEnd> copy_form(http::BodyReader& reader, int fd, std::uint64_t limit,
                             const std::string& boundary, FormUpload& form, bool& malformed) {
  MultipartParser parser(boundary);
  MultipartParser::Handlers handlers{
      [&](const FormPart& part) {
        form.in_file = part.filename.has_value() || part.name.empty();
        if (form.in_file) {
          if (form.file_seen) return false;  // one file per upload
          form.file_seen = true;
          form.content_type = part.content_type;
        } else {
          form.field = part.name == "cacheControl" ? &form.cache_control : &form.ignored;
          form.field->clear();
        }
        return true;
      },
      [&](std::string_view data) {
        if (!form.in_file) {
          if (form.field->size() + data.size() > kMaxTextField) return false;
          form.field->append(data);
          return true;
        }
        if (data.size() > limit - form.written) {
          form.over_limit = true;
          return false;
        }
        write_all(fd, data);
        form.written += data.size();
        return true;
      },
      [&]() {
        form.in_file = false;
        return true;
      }};
  std::vector<char> piece(64 * 1024);
  for (;;) {
    std::size_t got = 0;
    try {
      got = co_await reader.read_some(piece);
    } catch (const boost::system::system_error&) {
      co_return BodyEnd::cut_off;
    }
    if (got == 0) break;
    if (!parser.feed(std::string_view(piece.data(), got), handlers)) {
      if (form.over_limit) co_return BodyEnd::too_large;
      malformed = true;
      co_return BodyEnd::complete;
    }
  }
  malformed = !parser.finished() || !form.file_seen;
  co_return BodyEnd::complete;
}

awaitable<Response> upload(Service& service, Request& req, const auth::Caller& caller,
                           const Target& target, bool upsert) {
  if (!valid_bucket(target.bucket)) co_return co_await refuse(req, bucket_not_found());
  if (!valid_object_name(target.name)) co_return co_await refuse(req, invalid_key());
  auto bucket = co_await service.bucket(target.bucket);
  if (!bucket) co_return co_await refuse(req, db_error_response(bucket.error()));
  if (!*bucket) co_return co_await refuse(req, bucket_not_found());
  const std::uint64_t limit =
      (*bucket)->size_limit.value_or(std::numeric_limits<std::uint64_t>::max());

  const std::string content_type(req.headers.get("Content-Type").value_or(""));
  const auto boundary = multipart_boundary(content_type);
  if (auto announced = req.body_reader->content_length()) {
    std::uint64_t room = boundary ? limit + kFormOverhead : limit;
    if (limit != std::numeric_limits<std::uint64_t>::max() && *announced > room) {
      co_return co_await refuse(req, too_large());
    }
  }

  // Ask before taking the bytes: a refusal costs the client no upload.
  auto check = co_await service.check_write(caller, target.bucket, target.name, upsert);
  if (!check) co_return co_await refuse(req, db_error_response(check.error()));
  if (*check == WriteCheck::forbidden) co_return co_await refuse(req, forbidden());
  if (*check == WriteCheck::exists) co_return co_await refuse(req, exists());

  fs::path temp = service.temp_file();
  std::error_code ec;
  fs::create_directories(temp.parent_path(), ec);
  File file(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
  if (!file) {
    log::error("storage", "cannot create a temporary file in the storage folder");
    co_return co_await refuse(req, error_response(500, "Internal", "Internal server error"));
  }
  struct Cleanup {
    fs::path path;
    ~Cleanup() {
      std::error_code e;
      fs::remove(path, e);
    }
  } cleanup{temp};

  ObjectMeta meta;
  BodyEnd end;
  bool malformed = false;
  if (boundary) {
    FormUpload form;
    end = co_await copy_form(*req.body_reader, file.get(), limit, *boundary, form, malformed);
    meta.size = form.written;
    meta.content_type = form.content_type;
    meta.cache_control = cache_control_of(form.cache_control);
  } else {
    std::uint64_t written = 0;
    end = co_await copy_body(*req.body_reader, file.get(), limit, written);
    meta.size = written;
    meta.content_type = content_type;
    meta.cache_control = cache_control_of(req.headers.get("Cache-Control").value_or(""));
  }
  if (end == BodyEnd::too_large) co_return co_await refuse(req, too_large());
  if (end == BodyEnd::cut_off)
    co_return error_response(400, "Invalid Input", "The upload ended early");
  if (malformed)
    co_return co_await refuse(req, error_response(400, "Invalid Input", "The form holds no file"));
  if (meta.content_type.empty() || !printable(meta.content_type) ||
      meta.content_type.size() > 255) {
    meta.content_type = "application/octet-stream";
  }
  if (!printable(meta.cache_control) || meta.cache_control.size() > 255)
    meta.cache_control = "max-age=3600";
  if (!file.sync_and_close()) {
    log::error("storage", "cannot write an upload to the storage folder");
    co_return error_response(500, "Internal", "Internal server error");
  }

  auto id = co_await service.publish(caller, target.bucket, target.name, temp, meta, upsert);
  if (!id) co_return db_error_response(id.error());
  co_return Response::json(200, {{"Key", target.bucket + "/" + target.name}, {"Id", *id}});
}

awaitable<Response> download(Service& service, Request& req, const auth::Caller& caller,
                             const Target& target) {
  if (!valid_bucket(target.bucket)) co_return bucket_not_found();
  if (!valid_object_name(target.name)) co_return object_not_found();
  auto found = co_await service.find(caller, target.bucket, target.name);
  if (!found) {
    // A caller without any right to the table is simply not shown the object.
    if (found.error().sqlstate == "42501") co_return object_not_found();
    co_return db_error_response(found.error());
  }
  if (!*found) co_return object_not_found();

  const fs::path path = object_file(service.settings(), target.bucket, target.name);
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
    log::error("storage", "an object's file is missing from the storage folder");
    co_return object_not_found();
  }
  const auto size = static_cast<std::uint64_t>(st.st_size);
  const auto& meta = (*found)->metadata;
  auto text = [&](const char* key, const char* fallback) {
    auto it = meta.find(key);
    return it != meta.end() && it->is_string() ? it->get<std::string>() : std::string(fallback);
  };

  auto range = parse_range(req.headers.get("Range"), size);
  if (std::holds_alternative<Unsatisfiable>(range)) {
    Response r =
        error_response(416, "Range Not Satisfiable", "The requested range is not satisfiable");
    r.headers.set("Content-Range", "bytes */" + std::to_string(size));
    co_return r;
  }
  Response r;
  const std::string type = text("mimetype", "application/octet-stream");
  r.headers.set("Content-Type", type);
  for (const auto& [name, value] : download_headers(type, text("cacheControl", ""), target.name)) {
    r.headers.set(name, value);
  }
  r.headers.set("Accept-Ranges", "bytes");
  if (auto* part = std::get_if<ByteRange>(&range)) {
    r.status = 206;
    r.headers.set("Content-Range", "bytes " + std::to_string(part->first) + "-" +
                                       std::to_string(part->last) + "/" + std::to_string(size));
    r.file = http::FileBody{path.string(), part->first, part->length()};
  } else {
    r.status = 200;
    r.file = http::FileBody{path.string(), 0, size};
  }
  co_return r;
}

// The whole (small) JSON body of a removal request.
awaitable<std::optional<std::string>> read_small_body(http::BodyReader& reader) {
  std::string body;
  std::vector<char> piece(16 * 1024);
  for (;;) {
    std::size_t got = 0;
    try {
      got = co_await reader.read_some(piece);
    } catch (const boost::system::system_error&) {
      co_return std::nullopt;
    }
    if (got == 0) co_return body;
    if (body.size() + got > kMaxRemoveBody) co_return std::nullopt;
    body.append(piece.data(), got);
  }
}

awaitable<Response> remove(Service& service, Request& req, const auth::Caller& caller,
                           const Target& target) {
  if (!valid_bucket(target.bucket)) co_return co_await refuse(req, bucket_not_found());
  std::vector<std::string> names;
  if (!target.name.empty()) {
    names.push_back(target.name);  // DELETE of one object by its path
    co_await discard_body(req.body_reader, kMaxRemoveBody);
  } else {
    auto body = co_await read_small_body(*req.body_reader);
    if (!body)
      co_return error_response(400, "Invalid Input", "The request body is too large or incomplete");
    auto json = parse_json(*body).value_or(nlohmann::json());
    auto prefixes = json.is_object() ? json.find("prefixes") : json.end();
    if (!json.is_object() || prefixes == json.end() || !prefixes->is_array() || prefixes->empty() ||
        prefixes->size() > kMaxRemoveNames) {
      co_return error_response(400, "Invalid Input",
                               "prefixes must be a list of 1 to 1000 object names");
    }
    for (const auto& p : *prefixes) {
      if (!p.is_string())
        co_return error_response(400, "Invalid Input", "prefixes must be a list of object names");
      names.push_back(p.get<std::string>());
    }
  }
  for (const auto& n : names) {
    if (!valid_object_name(n)) co_return invalid_key();
  }
  auto removed = co_await service.remove(caller, target.bucket, std::move(names));
  if (!removed) {
    // Nothing a caller without rights to the table could remove: an empty answer.
    if (removed.error().sqlstate == "42501") co_return Response::json(200, nlohmann::json::array());
    co_return db_error_response(removed.error());
  }
  co_return Response::json(200, *removed);
}

}  // namespace

bool File::sync_and_close() {
  if (fd_ < 0) return false;
  bool ok = ::fsync(fd_) == 0;
  ok = ::close(fd_) == 0 && ok;
  fd_ = -1;
  return ok;
}

void File::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

awaitable<Response> handle_object(Service& service, Request& req) {
  auto resolved = auth::resolve_caller(req, service.settings());
  if (!resolved.caller) co_return co_await refuse(req, credentials_response(resolved));
  const auth::Caller& caller = *resolved.caller;
  const bool reading = req.method == "GET" || req.method == "HEAD";
  auto target = parse_target(req.path, reading);
  if (!target || target->bucket.empty()) co_return co_await refuse(req, bucket_not_found());

  if (reading) co_return co_await download(service, req, caller, *target);
  if (req.method == "POST" || req.method == "PUT") {
    bool upsert = req.method == "PUT";
    if (auto header = req.headers.get("x-upsert")) upsert = http::iequals(*header, "true");
    co_return co_await upload(service, req, caller, *target, upsert);
  }
  if (req.method == "DELETE") co_return co_await remove(service, req, caller, *target);
  Response r =
      co_await refuse(req, error_response(405, "Method not allowed", "Method not allowed"));
  r.headers.set("Allow", "GET, HEAD, POST, PUT, DELETE");
  co_return r;
}

}  // namespace tessivo::storage
