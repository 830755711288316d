/*
 * Tests the asset lookup, decompression and content-type rules against small tables built in
 * memory the way the build step builds the real one: sorted by path and compressed with
 * brotliCompress. site() holds one table shared by the whole run. AssetTable owns the strings that
 * its EmbeddedAsset views point into, so a catalog taken from it is usable only while that table
 * lives.
 */
#include "assets.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tessivo::host {
namespace {

// A small table built the way the build step builds it: sorted, compressed.
class AssetTable {
 public:
  explicit AssetTable(std::vector<std::pair<std::string, std::string>> files) {
    // Pairs sort by path first, and std::string orders bytes the same way as the string_view
    // comparison in find, so the binary search sees a correctly ordered table.
    std::sort(files.begin(), files.end());
    for (auto& [path, body] : files) {
      paths_.push_back(path);
      bodies_.push_back(brotliCompress(body, 5));
      sizes_.push_back(body.size());
    }
    // The views are built in a second loop, after every push_back. Growing a vector moves its
    // strings, and for short strings the character buffer moves with them, so earlier views could
    // point at freed storage.
    for (std::size_t i = 0; i < paths_.size(); ++i)
      assets_.push_back(
          {paths_[i],
           {reinterpret_cast<const unsigned char*>(bodies_[i].data()), bodies_[i].size()},
           sizes_[i]});
  }
  // The returned catalog borrows assets_ and must not outlive this table.
  AssetCatalog catalog() const { return AssetCatalog(assets_); }

 private:
  std::vector<std::string> paths_, bodies_;
  std::vector<std::size_t> sizes_;
  std::vector<EmbeddedAsset> assets_;
};

const AssetTable& site() {
  // The entries cover each lookup step. "/docs" and "/docs/index.html" both exist to show that the
  // exact path wins, and "/empty.txt" checks a zero-length file.
  static const AssetTable table({
      {"/index.html", "<!doctype html><div id=app></div>"},
      {"/assets/index-XrHxhT39.js", "console.log(1)"},
      {"/about.html", "about"},
      {"/docs/index.html", "docs"},
      {"/docs", "a file named docs"},
      {"/empty.txt", ""},
  });
  return table;
}

TEST(AssetLookup, TriesPathThenHtmlThenFolderIndexThenThePage) {
  struct Case {
    std::string request, served;
    bool fallback;
  };
  // The last four requests miss every step; "/ASSETS/..." shows that lookup is case-sensitive.
  const Case cases[] = {
      {"/assets/index-XrHxhT39.js", "/assets/index-XrHxhT39.js", false},
      {"/index.html", "/index.html", false},
      {"/", "/index.html", false},
      {"/about", "/about.html", false},
      {"/docs", "/docs", false},  // the exact path wins over "/docs/index.html"
      {"/docs/", "/docs/index.html", false},
      {"/chat", "/index.html", true},
      {"/chat/42", "/index.html", true},
      {"/assets/missing.js", "/index.html", true},
      {"/ASSETS/index-XrHxhT39.js", "/index.html", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.request);
    std::vector<std::string> log;
    const auto match = resolveAsset(site().catalog(), c.request,
                                    [&](std::string_view line) { log.emplace_back(line); });
    ASSERT_TRUE(match);
    EXPECT_EQ(match->asset->path, c.served);
    EXPECT_EQ(match->fallback, c.fallback);
    // Only a fallback writes to the log, and it writes exactly one line naming the requested path.
    const std::vector<std::string> expected =
        c.fallback ? std::vector<std::string>{"Asset `" + c.request +
                                              "` not found; fallback to index.html"}
                   : std::vector<std::string>{};
    EXPECT_EQ(log, expected);
  }
}

TEST(AssetLookup, WithoutAPageThereIsNothingToFallBackTo) {
  const AssetTable noPage(std::vector<std::pair<std::string, std::string>>{{"/a.js", "x"}});
  // nullptr becomes an empty LogLine, which resolveAsset tests before calling, so a fallback or a
  // miss logs nothing.
  EXPECT_FALSE(resolveAsset(noPage.catalog(), "/chat", nullptr));
  EXPECT_TRUE(resolveAsset(noPage.catalog(), "/a.js", nullptr));
}

TEST(AssetDecompression, GivesBackTheStoredBytes) {
  const auto catalog = site().catalog();
  EXPECT_EQ(decompressAsset(*catalog.find("/index.html")), "<!doctype html><div id=app></div>");
  // An empty file must come back as an empty string, not as nullopt.
  EXPECT_EQ(decompressAsset(*catalog.find("/empty.txt")), "");

  std::string big;
  // 300000 bytes of varied values, far larger than any page but still under the 4 MiB threshold,
  // so the default window is used.
  for (unsigned i = 0; i < 300000; ++i) big += static_cast<char>((i * 7919u) % 251u);
  const AssetTable large(std::vector<std::pair<std::string, std::string>>{{"/model.wasm", big}});
  EXPECT_EQ(decompressAsset(*large.catalog().find("/model.wasm")), big);
}

TEST(AssetDecompression, RefusesDamagedOrMisSizedBytes) {
  const auto* page = site().catalog().find("/index.html");
  EmbeddedAsset wrongSize = *page;
  // The stored page is 33 bytes. Asking for 34 decodes fully but fails decoded != size, and asking
  // for 32 leaves the decoder one byte short of room.
  wrongSize.size += 1;
  EXPECT_FALSE(decompressAsset(wrongSize));
  wrongSize.size -= 2;
  EXPECT_FALSE(decompressAsset(wrongSize));

  const unsigned char garbage[] = {0xff, 0x00, 0x13, 0x37};
  // Four arbitrary bytes with a recorded size of 10 must be refused rather than returned as a
  // partly filled buffer.
  EXPECT_FALSE(decompressAsset({"/x", garbage, 10}));
  EmbeddedAsset truncated = *page;
  // Half of a valid stream ends before the decoder has finished, so it cannot report success.
  truncated.brotli = truncated.brotli.first(truncated.brotli.size() / 2);
  EXPECT_FALSE(decompressAsset(truncated));
}

TEST(ContentTypes, FollowTheExtension) {
  const std::pair<const char*, const char*> cases[] = {
      {"/index.html", "text/html; charset=utf-8"},
      {"/assets/index-XrHxhT39.js", "text/javascript; charset=utf-8"},
      {"/assets/backgroundRemoval.worker-BAI6M0of.js", "text/javascript; charset=utf-8"},
      {"/assets/index-POdMH3om.css", "text/css; charset=utf-8"},
      {"/assets/compass-nav2-Bhpgsloq.webp", "image/webp"},
      {"/assets/privacyandterms-icon-DP-skxAF.png", "image/png"},
      {"/assets/ort-wasm-simd-threaded.jsep-B0T3yYHD.wasm", "application/wasm"},
      {"/manifest.json", "application/json"},
      {"/assets/barlow-latin-400-normal-qiz4-Cze.woff2", "font/woff2"},
      {"/assets/LOGO.PNG", "image/png"},
      {"/assets/model.onnx", "application/octet-stream"},
      {"/LICENSE", "application/octet-stream"},
      {"/folder.v2/file", "application/octet-stream"},
  };
  // The cases cover upper-case extensions, "onnx" mapped to octet-stream explicitly, a name
  // without a dot, and a dot that appears only in a folder name.
  for (const auto& [path, type] : cases) EXPECT_EQ(contentTypeFor(path), type) << path;
}

}  // namespace
}  // namespace tessivo::host
