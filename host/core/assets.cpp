/*
 * Looks up and serves the interface files stored in the executable. AssetCatalog::find does a
 * binary search over the table, which is sorted by path. resolveAsset builds its exact, ".html",
 * folder-index and single-page steps on top of find. contentTypeFor picks the header from the
 * extension, and decompressAsset turns the stored Brotli bytes back into the file. brotliCompress
 * is used when the table is built, and the sizes recorded then are what decompressAsset checks
 * against.
 */
#include "assets.h"

#include <brotli/decode.h>
#include <brotli/encode.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <utility>

#include "text.h"

namespace tessivo::host {

const EmbeddedAsset* AssetCatalog::find(std::string_view path) const {
  // lower_bound finds the first entry not less than path, so the equality test below is still
  // needed. This only works while the table stays sorted in the byte order that string_view's
  // operator< uses. An empty table gives nullptr.
  auto it = std::lower_bound(assets_.begin(), assets_.end(), path,
                             [](const EmbeddedAsset& a, std::string_view p) { return a.path < p; });
  return it != assets_.end() && it->path == path ? &*it : nullptr;
}

std::optional<AssetMatch> resolveAsset(const AssetCatalog& catalog, std::string_view path,
                                       const LogLine& log) {
  if (const auto* a = catalog.find(path)) return AssetMatch{a, false};
  const std::string p(path);
  // "/about" becomes "/about.html". The exact lookup runs first, so a stored "/docs" file wins
  // over "/docs/index.html".
  if (const auto* a = catalog.find(p + ".html")) return AssetMatch{a, false};
  // "/" and "/docs/" name folders: their index is "/index.html" and "/docs/index.html".
  const std::string_view folder =
      !path.empty() && path.back() == '/' ? path.substr(0, path.size() - 1) : path;
  // For "/" the folder is empty, so this asks for "/index.html". That match is a real hit, not a
  // fallback.
  if (const auto* a = catalog.find(std::string(folder) + "/index.html"))
    return AssetMatch{a, false};
  const auto* index = catalog.find("/index.html");
  if (!index) return std::nullopt;
  if (log) log("Asset `" + p + "` not found; fallback to index.html");
  return AssetMatch{index, true};
}

std::string_view contentTypeFor(std::string_view path) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 24> kTypes{{
      {"html", "text/html; charset=utf-8"},
      {"htm", "text/html; charset=utf-8"},
      {"js", "text/javascript; charset=utf-8"},
      {"mjs", "text/javascript; charset=utf-8"},
      {"css", "text/css; charset=utf-8"},
      {"json", "application/json"},
      {"map", "application/json"},
      {"wasm", "application/wasm"},
      {"webp", "image/webp"},
      {"png", "image/png"},
      {"jpg", "image/jpeg"},
      {"jpeg", "image/jpeg"},
      {"svg", "image/svg+xml"},
      {"ico", "image/x-icon"},
      {"woff2", "font/woff2"},
      {"woff", "font/woff"},
      {"ttf", "font/ttf"},
      {"gif", "image/gif"},
      {"avif", "image/avif"},
      {"mp3", "audio/mpeg"},
      {"ogg", "audio/ogg"},
      {"wav", "audio/wav"},
      {"txt", "text/plain; charset=utf-8"},
      {"onnx", "application/octet-stream"},
  }};
  // Only the last segment is searched for a dot, so "/folder.v2/file" has no extension and gets
  // octet-stream.
  const auto slash = path.rfind('/');
  const auto name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  const auto dot = name.rfind('.');
  if (dot == std::string_view::npos) return "application/octet-stream";
  // The extension is lower-cased, so "LOGO.PNG" matches "png". The 24 entries are scanned in turn,
  // and an extension missing from them, such as "gz", gets octet-stream.
  const std::string ext = asciiLower(name.substr(dot + 1));
  for (const auto& [e, type] : kTypes)
    if (e == ext) return type;
  return "application/octet-stream";
}

std::optional<std::string> decompressAsset(const EmbeddedAsset& asset) {
  // The buffer is exactly the recorded size. A stream that decodes to more than this fails for
  // lack of room, and one that decodes to less fails the decoded != size check.
  std::string out(asset.size, '\0');
  std::size_t decoded = asset.size;
  // An empty file compresses to a stream that decodes to nothing; the decoder
  // still wants a valid output pointer.
  char empty = 0;
  auto* dst = reinterpret_cast<std::uint8_t*>(asset.size ? out.data() : &empty);
  if (BrotliDecoderDecompress(asset.brotli.size(), asset.brotli.data(), &decoded, dst) !=
          BROTLI_DECODER_RESULT_SUCCESS ||
      decoded != asset.size)
    return std::nullopt;
  return out;
}

std::string brotliCompress(std::string_view data, int quality) {
  std::size_t size = BrotliEncoderMaxCompressedSize(data.size());
  if (size == 0) size = 16;  // the bound is 0 only for inputs too large to bound
  std::string out(size, '\0');
  // A 16 MiB window lets the large WebAssembly modules refer back across the whole file.
  const int window = data.size() > (1u << 22) ? 24 : BROTLI_DEFAULT_WINDOW;
  if (!BrotliEncoderCompress(quality, window, BROTLI_MODE_GENERIC, data.size(),
                             reinterpret_cast<const std::uint8_t*>(data.data()), &size,
                             reinterpret_cast<std::uint8_t*>(out.data())))
    return {};
  // size now holds the bytes actually written, so the buffer sized for the worst case is trimmed
  // to them.
  out.resize(size);
  return out;
}

}  // namespace tessivo::host
