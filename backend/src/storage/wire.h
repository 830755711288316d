// The pure parts of the storage wire formats, kept apart from I/O so they can be
// tested and fuzzed alone: byte ranges of downloads, the tus headers, and the
// multipart form that storage-js sends when it uploads a Blob.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace tessivo::storage {

// ── Range ──────────────────────────────────────────────────────────────────────────
// What to send for a download of an object of `size` bytes given its Range header.

struct WholeObject {};  // no Range, or one we may ignore (another unit, several ranges, bad syntax)
struct ByteRange {
  std::uint64_t first = 0;
  std::uint64_t last = 0;  // inclusive
  std::uint64_t length() const { return last - first + 1; }
  bool operator==(const ByteRange&) const = default;
};
struct Unsatisfiable {};  // 416
using RangeAnswer = std::variant<WholeObject, ByteRange, Unsatisfiable>;

RangeAnswer parse_range(std::optional<std::string_view> header, std::uint64_t size);

// ── tus ────────────────────────────────────────────────────────────────────────────

// Upload-Length and Upload-Offset: decimal digits only (no sign, no blanks), at most
// 2^53, so a value always fits where JavaScript clients read it back.
std::optional<std::uint64_t> parse_tus_number(std::string_view text);

// Upload-Metadata: "key base64,key base64,key" (a key alone has an empty value). Keys
// are printable ASCII without blanks and commas, each at most once; values are
// standard base64 (padding optional). nullopt when anything is malformed.
using UploadMetadata = std::map<std::string, std::string, std::less<>>;
std::optional<UploadMetadata> parse_upload_metadata(std::string_view header);

// Standard base64 (RFC 4648 §4); padding optional, nothing else tolerated.
std::optional<std::string> base64_decode(std::string_view text);

// The tus upload id: 32 lower-case hexadecimal characters.
bool valid_upload_id(std::string_view id);

// ── multipart/form-data ────────────────────────────────────────────────────────────

// The boundary of a "multipart/form-data; boundary=…" content type; nullopt for any
// other type or a boundary that RFC 2046 does not allow.
std::optional<std::string> multipart_boundary(std::string_view content_type);

struct FormPart {
  std::string name;                     // the Content-Disposition name
  std::optional<std::string> filename;  // set for file parts
  std::string content_type;             // empty when the part gave none
};

// A push parser: feed it the body as it arrives and it calls the handlers for each
// part. Part bodies come in pieces (never held whole), so a file part of any size
// passes through in bounded memory.
class MultipartParser {
 public:
  struct Handlers {
    std::function<bool(const FormPart&)> begin;  // false stops the parse
    std::function<bool(std::string_view)> data;  // false stops the parse
    std::function<bool()> end;                   // false stops the parse
  };

  explicit MultipartParser(std::string boundary);

  // False when the body is malformed or a handler said stop; the parser is then
  // unusable.
  bool feed(std::string_view bytes, const Handlers& handlers);
  // True once the closing delimiter has been seen.
  bool finished() const { return state_ == State::done; }

 private:
  enum class State { preamble, after_delimiter, headers, body, done, failed };
  bool step(const Handlers& handlers, bool& progress);

  std::string delimiter_;  // "\r\n--" + boundary
  std::string pending_;
  State state_ = State::preamble;
};

// Parses one part's header block (lines without the final blank line).
std::optional<FormPart> parse_part_headers(std::string_view block);

// ── Downloads ──────────────────────────────────────────────────────────────────────
// The headers a stored object is served with besides its type. Whatever its uploader
// asked: the browser never guesses another type (nosniff), shared caches never keep it
// (private; the uploader's max-age or no-cache stays), and anything but a picture the
// interface shows (PNG, JPEG, WebP, GIF) is a download, never a page of this origin.
std::vector<std::pair<std::string, std::string>> download_headers(std::string_view content_type,
                                                                  std::string_view cache_control,
                                                                  std::string_view object_name);

// Whether a type is one of the pictures shown in place.
bool shown_in_place(std::string_view content_type);

}  // namespace tessivo::storage
