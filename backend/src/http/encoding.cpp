/*
 * Picks a content coding from Accept-Encoding and compresses qualifying answers in place with gzip
 * or brotli. compress_answer passes gates in order: status, existing coding, type, no-transform
 * and size. It then adds Vary, chooses the coding and reads a file body into memory if there is
 * one. It keeps the packed bytes only when they are smaller, dropping the file and weakening a
 * strong ETag.
 */
#include "http/encoding.h"

#include <brotli/encode.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <memory>

namespace tessivo::http {
namespace {

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c;
  return out;
}

// A quality value says yes unless it is zero ("0", "0.", "0.000"); anything unreadable
// counts as yes, as the coding was named.
bool quality_allows(std::string_view params) {
  while (!params.empty()) {
    auto semi = params.find(';');
    std::string_view param = trim(params.substr(0, semi));
    params = semi == std::string_view::npos ? std::string_view{} : params.substr(semi + 1);
    if (param.size() < 2 || (param[0] != 'q' && param[0] != 'Q') || trim(param.substr(1)).empty() ||
        trim(param.substr(1))[0] != '=') {
      continue;
    }
    std::string_view value = trim(trim(param.substr(1)).substr(1));
    // Only the first q parameter decides. "0.5" starts with '0' but has a 5 after it, so yes;
    // "0.000" has no digit 1 to 9 after the 0, so no. "1" and an empty value both count as yes.
    if (value.empty() || value[0] != '0') return true;
    return std::any_of(value.begin() + 1, value.end(), [](char c) { return c >= '1' && c <= '9'; });
  }
  return true;
}

std::optional<std::string> gzip(std::string_view body) {
  z_stream zs{};
  // 15 + 16: the largest window with a gzip header and trailer around the deflate data.
  if (deflateInit2(&zs, 6, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK) return std::nullopt;
  std::unique_ptr<z_stream, int (*)(z_stream*)> guard(&zs, &deflateEnd);
  // deflateBound fits the whole output, so a single deflate call with Z_FINISH must end the
  // stream. The guard calls deflateEnd on every return path.
  std::string out(deflateBound(&zs, static_cast<uLong>(body.size())), '\0');
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(body.data()));
  zs.avail_in = static_cast<uInt>(body.size());
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = static_cast<uInt>(out.size());
  if (deflate(&zs, Z_FINISH) != Z_STREAM_END) return std::nullopt;
  out.resize(zs.total_out);
  return out;
}

std::optional<std::string> brotli(std::string_view body) {
  std::size_t size = BrotliEncoderMaxCompressedSize(body.size());
  if (size == 0) return std::nullopt;
  std::string out(size, '\0');
  // Quality 5 compresses JSON nearly as well as the slow settings at a fraction of the CPU.
  if (!BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_TEXT, body.size(),
                             reinterpret_cast<const std::uint8_t*>(body.data()), &size,
                             reinterpret_cast<std::uint8_t*>(out.data()))) {
    return std::nullopt;
  }
  // BrotliEncoderCompress has set size to the number of bytes it wrote.
  out.resize(size);
  return out;
}

std::optional<std::string> read_region(const FileBody& file) {
  // Checked before opening, so no more than kCompressMaxFileBytes is read into memory. A failed
  // open, seek or short read gives nullopt.
  if (file.length > kCompressMaxFileBytes) return std::nullopt;
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> f(std::fopen(file.path.c_str(), "rb"),
                                                    &std::fclose);
  if (!f || ::fseeko(f.get(), static_cast<off_t>(file.offset), SEEK_SET) != 0) return std::nullopt;
  std::string out(static_cast<std::size_t>(file.length), '\0');
  if (std::fread(out.data(), 1, out.size(), f.get()) != out.size()) return std::nullopt;
  return out;
}

// Adds Accept-Encoding to an existing Vary unless Vary already names it in any letter case, or is
// "*", which covers every header. For example, "Origin" becomes "Origin, Accept-Encoding".
void add_vary(Headers& headers) {
  auto vary = headers.get("Vary");
  if (!vary) {
    headers.set("Vary", "Accept-Encoding");
    return;
  }
  std::string existing = lower(*vary);
  if (existing.find("accept-encoding") != std::string::npos || existing == "*") return;
  headers.set("Vary", std::string(*vary) + ", Accept-Encoding");
}

}  // namespace

Encoding choose_encoding(std::optional<std::string_view> accept_encoding) {
  if (!accept_encoding) return Encoding::identity;
  // Each stays empty until its name is listed; an unlisted br or gzip falls back to what "*" said,
  // and to no when "*" is absent. gzip and x-gzip merge, so either one allowed means yes. For
  // "br;q=0, *": br is no, and gz is empty so it takes any's yes, giving gzip.
  std::optional<bool> br, gz, any;
  std::string_view rest = *accept_encoding;
  while (!rest.empty()) {
    auto comma = rest.find(',');
    std::string_view item = rest.substr(0, comma);
    rest = comma == std::string_view::npos ? std::string_view{} : rest.substr(comma + 1);
    auto semi = item.find(';');
    std::string name = lower(trim(item.substr(0, semi)));
    bool allowed = semi == std::string_view::npos || quality_allows(item.substr(semi + 1));
    if (name == "br") br = allowed;
    if (name == "gzip" || name == "x-gzip") gz = gz.value_or(false) || allowed;
    if (name == "*") any = allowed;
  }
  if (br.value_or(any.value_or(false))) return Encoding::brotli;
  if (gz.value_or(any.value_or(false))) return Encoding::gzip;
  return Encoding::identity;
}

bool compressible_type(std::string_view content_type) {
  std::string type = lower(trim(content_type.substr(0, content_type.find(';'))));
  if (type.starts_with("text/")) return true;
  if (!type.starts_with("application/") && type != "image/svg+xml") return false;
  for (std::string_view word : {"json", "xml", "javascript", "csv", "x-www-form-urlencoded"}) {
    if (type.find(word) != std::string::npos) return true;
  }
  return false;
}

std::optional<std::string> compress(std::string_view body, Encoding encoding) {
  switch (encoding) {
    case Encoding::gzip:
      return gzip(body);
    case Encoding::brotli:
      return brotli(body);
    case Encoding::identity:
      break;
  }
  return std::string(body);
}

void compress_answer(const Request& req, Response& res, bool head_only) {
  if (head_only) return;
  // 1xx, 204 and 304 have no body; a range (206) is counted in the plain bytes.
  if (res.status < 200 || res.status == 204 || res.status == 206 || res.status == 304) return;
  // (REST lists say which rows they hold in Content-Range: that is no byte range.)
  if (res.headers.has("Content-Encoding")) return;
  auto type = res.headers.get("Content-Type");
  if (!type || !compressible_type(*type)) return;
  if (auto cache = res.headers.get("Cache-Control");
      cache && lower(*cache).find("no-transform") != std::string::npos) {
    return;
  }
  // A file body is measured by its region's length. Only file bodies have the upper cap, because
  // they must be read into memory.
  std::uint64_t size = res.file ? res.file->length : res.body.size();
  if (size < kCompressMinBytes || (res.file && size > kCompressMaxFileBytes)) return;
  // Vary is added before the coding is chosen, so even a plain copy tells caches that the answer
  // depends on Accept-Encoding.
  add_vary(res.headers);

  Encoding encoding = choose_encoding(req.headers.get("Accept-Encoding"));
  if (encoding == Encoding::identity) return;
  std::optional<std::string> plain;
  if (res.file) {
    // Unreadable: left to the file writer, which answers the error.
    plain = read_region(*res.file);
    if (!plain) return;
  }
  auto packed = compress(plain ? *plain : res.body, encoding);
  // Packed bytes that are no smaller than the plain ones, as with random data, are dropped and the
  // answer stays as it was.
  if (!packed || packed->size() >= size) return;
  res.body = std::move(*packed);
  res.file.reset();
  // Content-Length counted the plain bytes and no longer holds for the packed body.
  res.headers.remove("Content-Length");
  res.headers.set("Content-Encoding", encoding == Encoding::brotli ? "br" : "gzip");
  // The compressed bytes are another representation: a strong validator would claim
  // byte-equality with the plain one.
  if (auto etag = res.headers.get("ETag"); etag && !etag->starts_with("W/")) {
    res.headers.set("ETag", "W/" + std::string(*etag));
  }
}

}  // namespace tessivo::http
