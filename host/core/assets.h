// The interface's built files, stored in the executable as Brotli-compressed bytes,
// and the rules for answering a request path from them.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace tessivo::host {

struct EmbeddedAsset {
  std::string_view path;  // request path, e.g. "/assets/index-XrHxhT39.js"
  std::span<const unsigned char> brotli;
  std::size_t size = 0;  // decompressed size
};

// A read-only view of the generated table (sorted by path, unique paths).
class AssetCatalog {
 public:
  explicit AssetCatalog(std::span<const EmbeddedAsset> sorted) : assets_(sorted) {}

  const EmbeddedAsset* find(std::string_view path) const;
  std::span<const EmbeddedAsset> all() const { return assets_; }

 private:
  std::span<const EmbeddedAsset> assets_;
};

struct AssetMatch {
  const EmbeddedAsset* asset = nullptr;
  bool fallback = false;  // the single page was served for a path that is not in the table
};

using LogLine = std::function<void(std::string_view)>;

// Looks P up, then P + ".html", then P + "/index.html", and finally answers with
// "/index.html" so that the interface's own router can handle paths like "/chat".
// The fallback is logged. Empty only when the table has no "/index.html".
std::optional<AssetMatch> resolveAsset(const AssetCatalog& catalog, std::string_view path,
                                       const LogLine& log);

// The Content-Type for a stored file, from its extension.
std::string_view contentTypeFor(std::string_view path);

// Decompresses an asset; empty when the stored bytes are corrupt or their size
// differs from the size recorded at build time.
std::optional<std::string> decompressAsset(const EmbeddedAsset& asset);

// Brotli, for the build step that fills the table (and for tests). Empty on failure
// (a valid stream is never empty, not even for empty input).
std::string brotliCompress(std::string_view data, int quality);

}  // namespace tessivo::host
