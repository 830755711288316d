/*
 * Parses what storage downloads and tus uploads need from headers and bodies, and builds the
 * headers a download is served with, all without I/O. Small helpers in the anonymous namespaces
 * (blank trimming, strict decimal digits, base64 letters, header parameter values) feed the public
 * parsers. MultipartParser is a state machine: it keeps in pending_ only bytes it cannot yet
 * classify, moves from preamble through delimiter, headers and body and back, and hands part bytes
 * to the caller's handlers as soon as they cannot belong to a delimiter. Malformed input is
 * reported through nullopt, false or WholeObject.
 */
#include "storage/wire.h"

#include <algorithm>
#include <array>
#include <charconv>

#include "http/message.h"

namespace tessivo::storage {
namespace {

// Numbers above 2^53 are refused. 2^53 itself has 16 digits, which is why parse_tus_number also
// refuses longer text, such as a value padded with leading zeros.
constexpr std::uint64_t kMaxTusNumber = std::uint64_t{1} << 53;
// A header block or a text field longer than this is not what any client sends.
constexpr std::size_t kMaxHeaderBlock = 16 * 1024;
// Bytes before the first delimiter that we are willing to skip.
constexpr std::size_t kMaxPreamble = 64 * 1024;

// Strips only spaces and tabs, the blanks allowed around header values; CR and LF stay.
std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

bool all_digits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// all_digits first turns away signs, blanks and the empty string. from_chars reports a value past
// 2^64-1 as an error, so 23 nines give nullopt rather than a wrapped number. The end check makes
// sure every character was used.
std::optional<std::uint64_t> to_u64(std::string_view s) {
  if (!all_digits(s)) return std::nullopt;
  std::uint64_t value = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  if (ec != std::errc{} || end != s.data() + s.size()) return std::nullopt;
  return value;
}

// Index in the standard base64 alphabet, or -1 for anything else, including the base64url letters
// '-' and '_' and an '=' that is not trailing padding.
int base64_value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

}  // namespace

// Anything unreadable, including another unit or several ranges, gives WholeObject, so the caller
// just sends the full object. Only a well-formed range lying wholly past the end gives
// Unsatisfiable.
RangeAnswer parse_range(std::optional<std::string_view> header, std::uint64_t size) {
  if (!header) return WholeObject{};
  std::string_view h = trim(*header);
  constexpr std::string_view unit = "bytes=";
  // The unit is compared case-insensitively but must be followed directly by '=', so "BYTES = 5-5"
  // falls back to the whole object.
  if (h.size() < unit.size() || !http::iequals(h.substr(0, unit.size()), unit))
    return WholeObject{};
  h.remove_prefix(unit.size());
  // Several ranges would need a multipart answer; the whole object is a valid answer.
  if (h.find(',') != std::string_view::npos) return WholeObject{};
  // Blanks between '=' and the numbers are tolerated, as in "bytes= 4194304-8388607 ".
  h = trim(h);
  auto dash = h.find('-');
  if (dash == std::string_view::npos) return WholeObject{};
  std::string_view first_text = trim(h.substr(0, dash)), last_text = trim(h.substr(dash + 1));

  if (first_text.empty()) {  // "-N": the last N bytes
    auto suffix = to_u64(last_text);
    if (!suffix) return WholeObject{};
    // A suffix of zero bytes, or any suffix of an empty object, asks for nothing. Otherwise the
    // suffix is clamped: "-10" of 100 bytes gives 90-99, "-500" gives 0-99.
    if (*suffix == 0 || size == 0) return Unsatisfiable{};
    std::uint64_t n = std::min(*suffix, size);
    return ByteRange{size - n, size - 1};
  }
  auto first = to_u64(first_text);
  if (!first) return WholeObject{};
  // With no end given, the range runs to the last byte. For an empty object this 0 is never
  // returned, because the check below answers 416 for every first when size is 0.
  std::uint64_t last = size == 0 ? 0 : size - 1;
  if (!last_text.empty()) {
    auto given = to_u64(last_text);
    // A backwards range such as 9-3 is ignored. This test comes before the 416 test, so 200-100 of
    // a 100-byte object also gives the whole object.
    if (!given || *given < *first) return WholeObject{};
    // An end past the object is clamped: 90-500 of 100 bytes gives 90-99.
    last = std::min(*given, last);
  }
  if (*first >= size) return Unsatisfiable{};
  return ByteRange{*first, last};
}

std::optional<std::uint64_t> parse_tus_number(std::string_view text) {
  auto n = to_u64(text);
  if (!n || *n > kMaxTusNumber || text.size() > 16) return std::nullopt;
  return n;
}

// Trailing '=' are stripped first. One letter left over after the groups of four carries only 6
// bits, not a whole byte, so it is refused. "YQ==YQ==" fails because its inner '=' is not a
// letter.
std::optional<std::string> base64_decode(std::string_view text) {
  while (!text.empty() && text.back() == '=') text.remove_suffix(1);
  if (text.size() % 4 == 1) return std::nullopt;
  std::string out;
  out.reserve(text.size() * 3 / 4);
  // acc keeps the bits not yet emitted at its low end. bits never exceeds 13 before a byte is
  // taken out, so the high bits shifted out of the 32 are never needed.
  std::uint32_t acc = 0;
  int bits = 0;
  for (char c : text) {
    int v = base64_value(c);
    if (v < 0) return std::nullopt;
    acc = (acc << 6) | static_cast<std::uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      // Emits the top 8 pending bits. For "YQ": Y=24 leaves bits at 6; Q=16 makes acc 1552 and
      // bits 12, so byte 1552>>4 = 97 ('a') is emitted and 4 zero bits remain.
      out.push_back(static_cast<char>((acc >> bits) & 0xFF));
    }
  }
  // Leftover bits must be zero, or two encodings would name one value.
  if (bits > 0 && (acc & ((1u << bits) - 1)) != 0) return std::nullopt;
  return out;
}

// Splits on commas, then splits each pair at its first space into key and base64 value. A header
// of only blanks gives an empty map. An empty pair anywhere else, from a leading or trailing
// comma, fails because its key is empty.
std::optional<UploadMetadata> parse_upload_metadata(std::string_view header) {
  UploadMetadata out;
  if (trim(header).empty()) return out;
  std::size_t start = 0;
  // The <= lets a trailing comma yield one more, empty pair, which is then refused.
  while (start <= header.size()) {
    auto comma = header.find(',', start);
    std::string_view pair = trim(header.substr(
        start, comma == std::string_view::npos ? std::string_view::npos : comma - start));
    auto blank = pair.find(' ');
    std::string_view key = pair.substr(0, blank);
    std::string_view value =
        blank == std::string_view::npos ? std::string_view{} : trim(pair.substr(blank + 1));
    // Keys must be printable ASCII. Bytes of 127 and above are refused whether char is signed or
    // not.
    if (key.empty() ||
        !std::all_of(key.begin(), key.end(), [](char c) { return c > ' ' && c < 127; })) {
      return std::nullopt;
    }
    auto decoded = base64_decode(value);
    if (!decoded) return std::nullopt;
    // A key seen twice fails the whole header rather than keeping either value.
    if (!out.emplace(std::string(key), std::move(*decoded)).second) return std::nullopt;
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  return out;
}

// Only lower-case hex of a fixed length passes, so an id never contains '/' or '.'.
bool valid_upload_id(std::string_view id) {
  return id.size() == 32 && std::all_of(id.begin(), id.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
         });
}

// The media type before the first ';' must be multipart/form-data in any letter case. The
// parameters are then scanned in order, and the first one named boundary decides the result, valid
// or not.
std::optional<std::string> multipart_boundary(std::string_view content_type) {
  auto semi = content_type.find(';');
  if (!http::iequals(trim(content_type.substr(0, semi)), "multipart/form-data"))
    return std::nullopt;
  while (semi != std::string_view::npos) {
    auto next = content_type.find(';', semi + 1);
    std::string_view param = trim(content_type.substr(
        semi + 1, next == std::string_view::npos ? std::string_view::npos : next - semi - 1));
    semi = next;
    auto eq = param.find('=');
    if (eq == std::string_view::npos || !http::iequals(trim(param.substr(0, eq)), "boundary"))
      continue;
    std::string_view value = trim(param.substr(eq + 1));
    // Surrounding quotes are removed without unescaping, so a quoted a b yields a b.
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
      value = value.substr(1, value.size() - 2);
    // RFC 2046: 1 to 70 characters of a limited set, not ending in a blank.
    static constexpr std::string_view allowed = "'()+_,-./:=? ";
    bool ok = !value.empty() && value.size() <= 70 && value.back() != ' ' &&
              std::all_of(value.begin(), value.end(), [](char c) {
                return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                       allowed.find(c) != std::string_view::npos;
              });
    if (!ok) return std::nullopt;
    return std::string(value);
  }
  return std::nullopt;
}

namespace {

// One parameter value of a header (token or quoted string) starting at `pos`.
std::optional<std::string> parameter_value(std::string_view s, std::size_t& pos) {
  std::string out;
  // In a quoted string each backslash is dropped and the character it escapes is kept; pos ends
  // just past the closing quote.
  if (pos < s.size() && s[pos] == '"') {
    ++pos;
    while (pos < s.size() && s[pos] != '"') {
      if (s[pos] == '\\' && pos + 1 < s.size()) ++pos;
      out.push_back(s[pos++]);
    }
    if (pos >= s.size()) return std::nullopt;  // no closing quote
    ++pos;
    return out;
  }
  while (pos < s.size() && s[pos] != ';') out.push_back(s[pos++]);
  // A token runs to the next ';' and loses its surrounding blanks.
  return std::string(trim(out));
}

}  // namespace

// Each CRLF-separated line must be Name: value. Other names are ignored, and a later Content-Type
// or Content-Disposition overwrites an earlier one. Content-Disposition must be form-data, and
// only its name and filename parameters are kept. A parameter without '=', an unclosed quote or a
// block with no Content-Disposition fails.
std::optional<FormPart> parse_part_headers(std::string_view block) {
  FormPart part;
  bool disposition = false;
  std::size_t start = 0;
  while (start < block.size()) {
    auto eol = block.find("\r\n", start);
    std::string_view line =
        block.substr(start, eol == std::string_view::npos ? std::string_view::npos : eol - start);
    start = eol == std::string_view::npos ? block.size() : eol + 2;
    if (line.empty()) continue;
    auto colon = line.find(':');
    if (colon == std::string_view::npos) return std::nullopt;
    std::string_view name = trim(line.substr(0, colon)), value = trim(line.substr(colon + 1));
    if (http::iequals(name, "Content-Type")) {
      part.content_type = std::string(value);
    } else if (http::iequals(name, "Content-Disposition")) {
      auto semi = value.find(';');
      if (!http::iequals(trim(value.substr(0, semi)), "form-data")) return std::nullopt;
      disposition = true;
      std::size_t pos = semi == std::string_view::npos ? value.size() : semi + 1;
      while (pos < value.size()) {
        while (pos < value.size() && (value[pos] == ' ' || value[pos] == '\t')) ++pos;
        auto eq = value.find('=', pos);
        if (eq == std::string_view::npos) return std::nullopt;
        std::string_view key = trim(value.substr(pos, eq - pos));
        pos = eq + 1;
        while (pos < value.size() && value[pos] == ' ') ++pos;
        auto v = parameter_value(value, pos);
        if (!v) return std::nullopt;
        if (http::iequals(key, "name"))
          part.name = std::move(*v);
        else if (http::iequals(key, "filename"))
          part.filename = std::move(*v);
        while (pos < value.size() && value[pos] != ';') ++pos;
        // Skips whatever follows a quoted value up to the next ';', then the ';' itself.
        if (pos < value.size()) ++pos;
      }
    }
  }
  if (!disposition) return std::nullopt;
  return part;
}

// pending_ starts with CRLF so that a body opening directly with --boundary still matches the
// delimiter, which otherwise always begins with the CRLF that ends the previous line.
MultipartParser::MultipartParser(std::string boundary)
    : delimiter_("\r\n--" + boundary), pending_("\r\n") {}

// Appends the bytes and runs step until nothing more can happen without further input. failed is
// permanent; once done, later bytes are the epilogue and are dropped.
bool MultipartParser::feed(std::string_view bytes, const Handlers& handlers) {
  if (state_ == State::failed) return false;
  if (state_ == State::done) return true;  // the epilogue is ignored
  pending_.append(bytes);
  bool progress = true;
  while (progress && state_ != State::done && state_ != State::failed) {
    progress = false;
    if (!step(handlers, progress)) state_ = State::failed;
  }
  if (state_ == State::done) pending_.clear();
  return state_ != State::failed;
}

bool MultipartParser::step(const Handlers& handlers, bool& progress) {
  switch (state_) {
    // The preamble is held, up to kMaxPreamble bytes, until the first delimiter turns up. It is
    // kept whole because a delimiter may straddle two feeds.
    case State::preamble: {
      auto at = pending_.find(delimiter_);
      if (at == std::string::npos) {
        if (pending_.size() > kMaxPreamble) return false;
        return true;
      }
      pending_.erase(0, at + delimiter_.size());
      state_ = State::after_delimiter;
      progress = true;
      return true;
    }
    case State::after_delimiter: {
      // Two bytes decide: "--" closes the body, CRLF starts a part, and anything else, such as
      // "--Bjunk", is malformed.
      if (pending_.size() < 2) return true;
      if (pending_.compare(0, 2, "--") == 0) {
        state_ = State::done;
      } else if (pending_.compare(0, 2, "\r\n") == 0) {
        pending_.erase(0, 2);
        state_ = State::headers;
      } else {
        return false;
      }
      progress = true;
      return true;
    }
    case State::headers: {
      std::size_t block_end, skip;
      // A CRLF right away means a part with no header lines. Its empty block then fails
      // parse_part_headers for lacking Content-Disposition.
      if (pending_.compare(0, 2, "\r\n") == 0) {
        block_end = 0;
        skip = 2;
      } else {
        auto at = pending_.find("\r\n\r\n");
        // Keeps buffering until the blank line arrives, but gives up once more than
        // kMaxHeaderBlock bytes are waiting.
        if (at == std::string::npos) return pending_.size() <= kMaxHeaderBlock;
        block_end = at;
        skip = at + 4;
      }
      if (block_end > kMaxHeaderBlock) return false;
      auto part = parse_part_headers(std::string_view(pending_).substr(0, block_end));
      if (!part || !handlers.begin(*part)) return false;
      pending_.erase(0, skip);
      state_ = State::body;
      progress = true;
      return true;
    }
    case State::body: {
      auto at = pending_.find(delimiter_);
      if (at == std::string::npos) {
        // Everything but a possible start of the delimiter is part data.
        std::size_t keep = delimiter_.size() - 1;
        // With boundary XYZ the delimiter is 7 bytes, so the last 6 are held back. A tail such as
        // "\r\n--XY" may be the start of a delimiter split across feeds, and it is released as
        // data once later bytes show otherwise.
        if (pending_.size() > keep) {
          std::size_t n = pending_.size() - keep;
          if (!handlers.data(std::string_view(pending_).substr(0, n))) return false;
          pending_.erase(0, n);
        }
        // progress stays false, so feed returns and waits for more bytes.
        return true;
      }
      // The CRLF before the delimiter belongs to the delimiter, so part data ends exactly where
      // the delimiter begins. An empty part skips the data call.
      if (at > 0 && !handlers.data(std::string_view(pending_).substr(0, at))) return false;
      if (!handlers.end()) return false;
      pending_.erase(0, at + delimiter_.size());
      state_ = State::after_delimiter;
      progress = true;
      return true;
    }
    case State::done:
    case State::failed:
      return true;
  }
  // Only reached for a state value outside the enumeration.
  return false;
}

// Cuts the parameters after ';' and trailing spaces, then compares case-insensitively, so
// "IMAGE/JPEG; charset=x" counts as a picture.
bool shown_in_place(std::string_view content_type) {
  std::string_view media = content_type.substr(0, content_type.find(';'));
  while (!media.empty() && media.back() == ' ') media.remove_suffix(1);
  for (std::string_view picture : {"image/png", "image/jpeg", "image/webp", "image/gif"}) {
    if (http::iequals(media, picture)) return true;
  }
  return false;
}

std::vector<std::pair<std::string, std::string>> download_headers(std::string_view content_type,
                                                                  std::string_view cache_control,
                                                                  std::string_view object_name) {
  std::vector<std::pair<std::string, std::string>> out;
  out.emplace_back("X-Content-Type-Options", "nosniff");
  // Of what the uploader asked, only how long a private cache may keep it.
  std::string cache = "private, no-cache";
  std::string_view given = trim(cache_control);
  // Only a bare max-age with 1 to 10 digits is kept, which is what the limits of 9 and 18 around
  // the 8-character prefix allow. "max-age=3600" becomes "private, max-age=3600"; "public,
  // max-age=…" or "no-store" leave the default.
  if (given.starts_with("max-age=") && given.size() > 8 && given.size() <= 18 &&
      std::all_of(given.begin() + 8, given.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    cache = "private, " + std::string(given);
  }
  out.emplace_back("Cache-Control", cache);
  if (!shown_in_place(content_type)) {
    // With no '/' in the name, rfind gives npos and npos + 1 wraps to 0, so the whole name is
    // used.
    std::string_view file = object_name.substr(object_name.rfind('/') + 1);
    // An empty name, or one with any other character such as a blank or a quote, gets a bare
    // attachment, so nothing ever needs quoting or escaping inside the header.
    bool plain =
        !file.empty() && file.size() <= 255 && std::all_of(file.begin(), file.end(), [](char c) {
          return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                 c == '.' || c == '-' || c == '_';
        });
    out.emplace_back("Content-Disposition",
                     plain ? "attachment; filename=\"" + std::string(file) + "\"" : "attachment");
  }
  return out;
}

}  // namespace tessivo::storage
