// Resumable uploads: tus 1.0.0 with creation, creation-with-upload, termination and
// expiration. The object appears only when the last byte is in; until then the
// bytes wait in <storage_dir>/uploads/.
//
// A PATCH writes each piece of its body to disk as it arrives, so when the link
// drops in the middle of a request, what got through is kept and the next HEAD
// reports it: the client re-sends only what the server does not have.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <boost/asio/this_coro.hpp>
#include <ctime>
#include <filesystem>

#include "settings/settings.h"
#include "storage/handlers.h"
#include "storage/store.h"
#include "storage/wire.h"
#include "util/crypto.h"
#include "util/log.h"

namespace tessivo::storage {
namespace {

namespace fs = std::filesystem;
using boost::asio::awaitable;
using clock = std::chrono::system_clock;
using http::Request;
using http::Response;

constexpr std::string_view kEndpoint = "/storage/v1/upload/resumable";
constexpr std::string_view kVersion = "1.0.0";
constexpr std::string_view kOctets = "application/offset+octet-stream";
// The largest upload any bucket written over HTTP takes (attachments, avatars).
constexpr std::uint64_t kMaxUpload = 26214400;

// How long a request waits for another one to let go of its upload: longer than the
// server lets a request sit without receiving anything, so a holder whose connection
// died is surely gone by then (uploads.h says why we wait).
std::chrono::milliseconds patience(const Settings& settings) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(settings.request_timeout) +
         std::chrono::seconds(2);
}

Response tus(Response r) {
  r.headers.set("Tus-Resumable", kVersion);
  return r;
}

Response tus_error(unsigned status, std::string_view error, std::string_view message) {
  return tus(error_response(status, error, message));
}

std::string http_date(clock::time_point t) {
  std::time_t s = clock::to_time_t(t);
  std::tm tm{};
  gmtime_r(&s, &tm);
  char out[64];
  std::strftime(out, sizeof out, "%a, %d %b %Y %H:%M:%S GMT", &tm);
  return out;
}

bool is_octet_stream(const Request& req) {
  auto type = req.headers.get("Content-Type");
  if (!type) return false;
  auto semi = type->find(';');
  std::string_view base = type->substr(0, semi);
  while (!base.empty() && base.back() == ' ') base.remove_suffix(1);
  return http::iequals(base, kOctets);
}

bool has_body(const Request& req) {
  auto n = req.body_reader ? req.body_reader->content_length() : std::nullopt;
  return !n || *n > 0;  // chunked bodies announce no length
}

awaitable<Response> refuse(Request& req, Response answer) {
  co_await discard_body(req.body_reader, kDiscardLimit);
  co_return tus(std::move(answer));
}

Response not_found() {
  return tus_error(404, "not_found", "Upload not found");
}

Response offset_answer(unsigned status, const Uploads& uploads, const UploadInfo& info,
                       std::uint64_t offset) {
  Response r = tus(Response::empty(status));
  r.headers.set("Upload-Offset", std::to_string(offset));
  r.headers.set("Upload-Expires", http_date(uploads.expires_at(info)));
  return r;
}

// Takes the request's body into the upload from `offset` on. Gives the new offset,
// or an answer when the body broke a rule.
struct Received {
  std::uint64_t offset = 0;
  std::optional<Response> refusal;
  bool cut_off = false;
};

awaitable<Received> receive(Uploads& uploads, const UploadInfo& info, Request& req,
                            std::uint64_t offset) {
  Received out{offset, std::nullopt, false};
  if (auto announced = req.body_reader->content_length();
      announced && *announced > info.length - offset) {
    out.refusal = tus_error(413, "Payload too large", "The piece goes past the upload's length");
    co_return out;
  }
  File file(::open(uploads.data_file(info.id).c_str(), O_WRONLY | O_APPEND | O_CLOEXEC));
  if (!file) {
    log::error("storage", "cannot open an unfinished upload's file");
    out.refusal = tus_error(500, "Internal", "Internal server error");
    co_return out;
  }
  std::uint64_t written = 0;
  BodyEnd end = co_await copy_body(*req.body_reader, file.get(), info.length - offset, written);
  out.offset = offset + written;
  if (end == BodyEnd::too_large) {
    out.refusal = tus_error(413, "Payload too large", "The piece goes past the upload's length");
  } else if (end == BodyEnd::cut_off) {
    out.cut_off = true;
  }
  co_return out;
}

// The last byte is in: the upload becomes the object, as the caller, and is gone.
// Gives the refusal when the object cannot be made (it exists by now, or the caller
// may no longer write there).
awaitable<std::optional<Response>> complete(Service& service, Uploads& uploads,
                                            const auth::Caller& caller, const UploadInfo& info) {
  {
    File data(::open(uploads.data_file(info.id).c_str(), O_WRONLY | O_CLOEXEC));
    if (!data || !data.sync_and_close()) {
      log::error("storage", "cannot flush a finished upload to the disk");
      co_return tus_error(500, "Internal", "Internal server error");
    }
  }
  // The bytes move to a name of their own first, so the upload's files can be
  // removed whatever the database says.
  fs::path temp = service.temp_file();
  std::error_code ec;
  fs::rename(uploads.data_file(info.id), temp, ec);
  if (ec) {
    log::error("storage", "cannot move a finished upload: " + ec.message());
    co_return tus_error(500, "Internal", "Internal server error");
  }
  uploads.remove(info.id);
  ObjectMeta meta{info.content_type, info.cache_control, info.length};
  auto published =
      co_await service.publish(caller, info.bucket, info.name, temp, meta, info.upsert);
  if (!published) co_return tus(db_error_response(published.error()));
  co_return std::nullopt;
}

struct Found {
  std::optional<UploadInfo> info;
  std::optional<Response> refusal;
};

// The caller's upload with this id; 404 for a missing, foreign or expired one (an
// expired one is removed on the spot).
Found find_upload(Uploads& uploads, const auth::Caller& caller, std::string_view id) {
  auto info = uploads.load(std::string(id));
  if (!info || caller.user_id.empty() || info->owner != caller.user_id)
    return {std::nullopt, not_found()};
  if (uploads.expired(*info, clock::now())) {
    if (auto lock = uploads.try_lock(info->id)) uploads.remove(info->id);
    return {std::nullopt, not_found()};
  }
  return {info, std::nullopt};
}

awaitable<Response> create(Service& service, Uploads& uploads, Request& req,
                           const auth::Caller& caller) {
  if (req.headers.has("Upload-Defer-Length")) {
    co_return co_await refuse(
        req, error_response(400, "Invalid Input", "Upload-Defer-Length is not supported"));
  }
  auto length = parse_tus_number(req.headers.get("Upload-Length").value_or(""));
  if (!length)
    co_return co_await refuse(
        req, error_response(400, "Invalid Input", "Upload-Length is missing or invalid"));
  auto metadata = parse_upload_metadata(req.headers.get("Upload-Metadata").value_or(""));
  if (!metadata)
    co_return co_await refuse(req,
                              error_response(400, "Invalid Input", "Upload-Metadata is invalid"));
  auto field = [&](std::string_view key) -> std::string {
    auto it = metadata->find(key);
    return it == metadata->end() ? std::string() : it->second;
  };
  UploadInfo info;
  info.bucket = field("bucketName");
  info.name = field("objectName");
  info.content_type = field("contentType");
  info.cache_control = field("cacheControl");
  if (!valid_bucket(info.bucket))
    co_return co_await refuse(req, error_response(404, "Bucket not found", "Bucket not found"));
  if (!valid_object_name(info.name)) {
    co_return co_await refuse(req,
                              error_response(400, "Invalid Input", "The object name is not valid"));
  }
  auto printable = [](const std::string& s) {
    return s.size() <= 255 && std::all_of(s.begin(), s.end(), [](char c) {
             return static_cast<unsigned char>(c) >= 0x20 && c != 0x7F;
           });
  };
  if (info.content_type.empty() || !printable(info.content_type))
    info.content_type = "application/octet-stream";
  if (info.cache_control.empty() || !printable(info.cache_control)) info.cache_control = "3600";
  if (std::all_of(info.cache_control.begin(), info.cache_control.end(),
                  [](char c) { return c >= '0' && c <= '9'; })) {
    info.cache_control = "max-age=" + info.cache_control;
  }
  info.upsert = http::iequals(req.headers.get("x-upsert").value_or(""), "true");

  auto bucket = co_await service.bucket(info.bucket);
  if (!bucket) co_return co_await refuse(req, db_error_response(bucket.error()));
  if (!*bucket)
    co_return co_await refuse(req, error_response(404, "Bucket not found", "Bucket not found"));
  if (*length > std::min(kMaxUpload, (*bucket)->size_limit.value_or(kMaxUpload))) {
    co_return co_await refuse(req, error_response(413, "Payload too large",
                                                  "The object exceeded the maximum allowed size"));
  }
  auto check = co_await service.check_write(caller, info.bucket, info.name, info.upsert);
  if (!check) co_return co_await refuse(req, db_error_response(check.error()));
  if (*check == WriteCheck::forbidden) {
    co_return co_await refuse(
        req, error_response(403, "Unauthorized", "new row violates row-level security policy"));
  }
  if (*check == WriteCheck::exists) {
    co_return co_await refuse(req, error_response(409, "Duplicate", "The resource already exists"));
  }
  const bool with_data = is_octet_stream(req) && has_body(req);
  if (!with_data && has_body(req) && req.body_reader->content_length()) {
    co_return co_await refuse(
        req, error_response(415, "Invalid Input", "Data must be application/offset+octet-stream"));
  }

  info.id = crypto::to_hex(crypto::random_bytes(16));
  info.owner = caller.user_id;
  info.length = *length;
  info.created_at =
      std::chrono::duration_cast<std::chrono::seconds>(clock::now().time_since_epoch()).count();
  const Settings& settings = service.settings();
  if (!uploads.admit(info, settings.max_open_uploads_per_user,
                     settings.max_open_upload_bytes_per_user)) {
    co_return co_await refuse(req, error_response(429, "Too many uploads",
                                                  "Finish or let expire some unfinished uploads "
                                                  "before starting more"));
  }
  auto lock = uploads.try_lock(info.id);  // held by this request while it takes the first piece
  bool created = false;
  try {
    uploads.create(info);
    created = true;
  } catch (const std::exception& e) {
    log::error("storage", std::string("cannot create an upload: ") + e.what());
  }
  if (!created) {
    uploads.remove(info.id);
    co_return co_await refuse(req, error_response(500, "Internal", "Internal server error"));
  }

  std::uint64_t offset = 0;
  if (with_data) {
    auto got = co_await receive(uploads, info, req, 0);
    offset = got.offset;
    if (got.refusal) co_return co_await refuse(req, std::move(*got.refusal));
    // Nobody is left to read this answer; the bytes that came are kept.
    if (got.cut_off) co_return tus_error(400, "Invalid Input", "The piece ended early");
  }
  if (offset == info.length) {
    if (auto refusal = co_await complete(service, uploads, caller, info))
      co_return std::move(*refusal);
  }
  Response r = offset_answer(201, uploads, info, offset);
  r.headers.set("Location", std::string(kEndpoint) + "/" + info.id);
  co_return r;
}

awaitable<Response> head(Service& service, Uploads& uploads, const auth::Caller& caller,
                         std::string_view id) {
  auto found = find_upload(uploads, caller, id);
  Response r = found.info ? Response{} : std::move(*found.refusal);
  if (found.info) {
    const UploadInfo& info = *found.info;
    auto lock = co_await uploads.acquire(info.id, patience(service.settings()));
    const std::uint64_t offset = lock ? uploads.offset(info.id) : 0;
    std::optional<Response> refusal;
    if (!lock) {
      r = tus_error(423, "Locked", "Another request is uploading to this upload now");
    } else if (!uploads.load(info.id)) {
      r = not_found();  // finished or ended while we looked
    } else if (offset == info.length &&
               (refusal = co_await complete(service, uploads, caller, info))) {
      // Every byte was in, but the object was never made (the server stopped between
      // the two): it is made now, or the client learns why it cannot be.
      r = std::move(*refusal);
    } else {
      r = offset_answer(200, uploads, info, offset);
      r.headers.set("Upload-Length", std::to_string(info.length));
    }
  }
  // An offset read from a cache would make the client send the wrong bytes.
  r.headers.set("Cache-Control", "no-store");
  // A HEAD answer has no body, but tells its length as a GET would.
  r.body.clear();
  co_return r;
}

awaitable<Response> patch(Service& service, Uploads& uploads, Request& req,
                          const auth::Caller& caller, std::string_view id) {
  if (!is_octet_stream(req)) {
    co_return co_await refuse(
        req, error_response(415, "Invalid Input", "Data must be application/offset+octet-stream"));
  }
  auto claimed = parse_tus_number(req.headers.get("Upload-Offset").value_or(""));
  if (!claimed)
    co_return co_await refuse(
        req, error_response(400, "Invalid Input", "Upload-Offset is missing or invalid"));
  auto found = find_upload(uploads, caller, id);
  if (!found.info) co_return co_await refuse(req, std::move(*found.refusal));
  const UploadInfo& info = *found.info;
  auto lock = co_await uploads.acquire(info.id, patience(service.settings()));
  if (!lock)
    co_return co_await refuse(
        req, error_response(423, "Locked", "Another request is uploading to this upload now"));
  // The upload may have finished or gone while we waited for the lock.
  if (!uploads.load(info.id))
    co_return co_await refuse(req, error_response(404, "not_found", "Upload not found"));
  const std::uint64_t offset = uploads.offset(info.id);
  if (*claimed != offset) {
    co_return co_await refuse(
        req, error_response(409, "Conflict", "Upload-Offset does not match the upload's offset"));
  }
  auto got = co_await receive(uploads, info, req, offset);
  if (got.refusal) co_return co_await refuse(req, std::move(*got.refusal));
  if (got.cut_off) co_return tus_error(400, "Invalid Input", "The piece ended early");
  if (got.offset == info.length) {
    if (auto refusal = co_await complete(service, uploads, caller, info))
      co_return std::move(*refusal);
  }
  co_return offset_answer(204, uploads, info, got.offset);
}

awaitable<Response> terminate(Service& service, Uploads& uploads, Request& req,
                              const auth::Caller& caller, std::string_view id) {
  auto found = find_upload(uploads, caller, id);
  if (!found.info) co_return co_await refuse(req, std::move(*found.refusal));
  auto lock = co_await uploads.acquire(found.info->id, patience(service.settings()));
  if (!lock)
    co_return co_await refuse(
        req, error_response(423, "Locked", "Another request is uploading to this upload now"));
  uploads.remove(found.info->id);
  co_return tus(Response::empty(204));
}

Response capabilities() {
  Response r = tus(Response::empty(204));
  r.headers.set("Tus-Version", kVersion);
  r.headers.set("Tus-Extension", "creation,creation-with-upload,termination,expiration");
  r.headers.set("Tus-Max-Size", std::to_string(kMaxUpload));
  return r;
}

}  // namespace

awaitable<Response> handle_tus(Service& service, Uploads& uploads, Request& req) {
  uploads.start_sweeping((co_await boost::asio::this_coro::executor));
  if (req.method == "OPTIONS") co_return co_await refuse(req, capabilities());
  if (req.headers.get("Tus-Resumable").value_or("") != kVersion) {
    Response r = co_await refuse(
        req, error_response(412, "Precondition Failed", "Tus-Resumable must be 1.0.0"));
    r.headers.set("Tus-Version", kVersion);
    co_return r;
  }
  auto resolved = auth::resolve_caller(req, service.settings());
  if (!resolved.caller) co_return co_await refuse(req, credentials_response(resolved));
  const auth::Caller& caller = *resolved.caller;

  std::string_view rest = std::string_view(req.path).substr(kEndpoint.size());
  if (rest.empty() || rest == "/") {
    if (req.method == "POST") co_return co_await create(service, uploads, req, caller);
    Response r =
        co_await refuse(req, error_response(405, "Method not allowed", "Method not allowed"));
    r.headers.set("Allow", "OPTIONS, POST");
    co_return r;
  }
  std::string_view id = rest.substr(1);
  if (rest[0] != '/' || !valid_upload_id(id)) co_return co_await refuse(req, not_found());
  if (req.method == "HEAD") co_return co_await head(service, uploads, caller, id);
  if (req.method == "PATCH") co_return co_await patch(service, uploads, req, caller, id);
  if (req.method == "DELETE") co_return co_await terminate(service, uploads, req, caller, id);
  Response r =
      co_await refuse(req, error_response(405, "Method not allowed", "Method not allowed"));
  r.headers.set("Allow", "OPTIONS, HEAD, PATCH, DELETE");
  co_return r;
}

}  // namespace tessivo::storage
