/*
 * Tests the coding choice table, the type check, a gzip round trip, and compress_answer on
 * in-memory and file bodies. gunzip inflates results so a coded body can be compared with its
 * input. json_rows builds repetitive JSON that compresses well, and noise builds bytes that do
 * not.
 */
#include "http/encoding.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

namespace tessivo::http {
namespace {

// Inflates into a fixed 1 MiB buffer, far above the few tens of kilobytes the test bodies reach.
// 15 + 16 makes inflate expect the gzip wrapper that compress writes.
std::string gunzip(const std::string& data) {
  z_stream zs{};
  EXPECT_EQ(inflateInit2(&zs, 15 + 16), Z_OK);
  std::string out(1 << 20, '\0');
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  zs.avail_in = static_cast<uInt>(data.size());
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(inflate(&zs, Z_FINISH), Z_STREAM_END);
  out.resize(zs.total_out);
  inflateEnd(&zs);
  return out;
}

std::string json_rows(std::size_t n) {
  std::string out = "[";
  for (std::size_t i = 0; i < n; ++i) {
    out += R"({"id":")" + std::to_string(i) +
           R"(","body":"Heading 270, all well on deck","kind":"text"},)";
  }
  // Turns the comma after the last row into the closing bracket.
  out.back() = ']';
  return out;
}

std::string noise(std::size_t n) {
  std::string out(n, '\0');
  // A fixed seed with xorshift steps of 13, 17 and 5 yields the same pseudo-random bytes on every
  // run, and their lack of repetition leaves gzip nothing to gain.
  std::uint32_t x = 2463534242u;
  for (char& c : out) {
    x ^= x << 13, x ^= x >> 17, x ^= x << 5;
    c = static_cast<char>(x & 0xff);
  }
  return out;
}

TEST(Encoding, ChoosesFromAcceptEncoding) {
  struct Case {
    std::optional<std::string_view> header;
    Encoding want;
  };
  // "BR;q=0.5 , GZIP" lowercases and trims to br and gzip both allowed, and brotli wins. "br;q=0,
  // *" refuses br, so gzip falls back to "*". "gzip;q=" has an empty value, read as yes. ",,;q=1,"
  // yields only empty names, so identity.
  const Case cases[] = {
      {std::nullopt, Encoding::identity},
      {"", Encoding::identity},
      {"identity", Encoding::identity},
      {"gzip, deflate", Encoding::gzip},  // Chromium over plain HTTP
      {"gzip, deflate, br", Encoding::brotli},
      {"BR;q=0.5 , GZIP", Encoding::brotli},
      {"br;q=0, gzip", Encoding::gzip},
      {"br;q=0.000, gzip;q=0", Encoding::identity},
      {"gzip;q=0.001", Encoding::gzip},
      {"x-gzip", Encoding::gzip},
      {"*", Encoding::brotli},
      {"br;q=0, *", Encoding::gzip},
      {"*;q=0", Encoding::identity},
      {"deflate, compress", Encoding::identity},
      {"gzip;q=", Encoding::gzip},
      {",,;q=1,", Encoding::identity},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(choose_encoding(c.header), c.want) << (c.header ? *c.header : "(none)");
  }
}

TEST(Encoding, CompressesTextNotPictures) {
  // Types are matched after dropping parameters and lowercasing, hence the charset suffix and
  // "TEXT/CSV"; the empty string yields no type at all.
  for (std::string_view yes :
       {"application/json; charset=utf-8", "application/vnd.pgrst.object+json", "text/plain",
        "TEXT/CSV", "image/svg+xml", "application/javascript"}) {
    EXPECT_TRUE(compressible_type(yes)) << yes;
  }
  for (std::string_view no :
       {"image/png", "image/jpeg", "image/webp", "video/mp4", "application/zip",
        "application/octet-stream", "application/pdf", "audio/ogg", ""}) {
    EXPECT_FALSE(compressible_type(no)) << no;
  }
}

TEST(Encoding, GzipRoundTrips) {
  std::string body = json_rows(200);
  auto packed = compress(body, Encoding::gzip);
  ASSERT_TRUE(packed);
  // The repeated rows must shrink below a fifth of their plain size.
  EXPECT_LT(packed->size(), body.size() / 5);
  EXPECT_EQ(gunzip(*packed), body);
}

Request request_accepting(std::string_view accept) {
  Request req;
  req.method = "GET";
  // An empty accept leaves the header absent, which choose_encoding reads as identity.
  if (!accept.empty()) req.headers.set("Accept-Encoding", accept);
  return req;
}

TEST(Encoding, AnswersAreCompressedOnlyWhenWorthIt) {
  const std::string rows = json_rows(100);
  struct Case {
    std::string name;
    unsigned status;
    std::string type;
    std::string body;
    std::string accept;
    bool head;
    std::string extra_header;   // "Name: value" or empty
    std::string want_encoding;  // empty: the body is left as it was
    bool want_vary;
  };
  // want_vary follows compress_answer's order. Vary appears once the status, coding, type,
  // no-transform and size gates pass, even when no coding is accepted or packing gains nothing. It
  // never appears for a body turned away by an earlier gate.
  const std::vector<Case> cases = {
      {"json list, gzip", 200, "application/json", rows, "gzip, deflate", false, "", "gzip", true},
      {"json list, brotli preferred", 200, "application/json", rows, "gzip, br", false, "", "br",
       true},
      {"REST list with its rows' range", 200, "application/json", rows, "gzip", false,
       "Content-Range: 0-99/*", "gzip", true},
      {"insert answer", 201, "application/json", rows, "gzip", false, "", "gzip", true},
      {"no coding accepted", 200, "application/json", rows, "", false, "", "", true},
      {"small body", 200, "application/json", rows.substr(0, 1000), "gzip", false, "", "", false},
      {"picture", 200, "image/jpeg", rows, "gzip", false, "", "", false},
      {"no type", 200, "", rows, "gzip", false, "", "", false},
      {"a range", 206, "text/plain", rows, "gzip", false, "Content-Range: bytes 0-9/99", "", false},
      {"HEAD", 200, "application/json", rows, "gzip", true, "", "", false},
      {"no-transform", 200, "text/plain", rows, "gzip", false,
       "Cache-Control: private, no-transform", "", false},
      {"already coded", 200, "text/plain", rows, "gzip", false, "Content-Encoding: br", "br",
       false},
      {"gains nothing", 200, "text/plain", noise(4000), "gzip", false, "", "", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Response res;
    res.status = c.status;
    if (!c.type.empty()) res.headers.set("Content-Type", c.type);
    if (!c.extra_header.empty()) {
      auto colon = c.extra_header.find(':');
      // The value starts two characters after the colon, past its single space.
      res.headers.set(c.extra_header.substr(0, colon), c.extra_header.substr(colon + 2));
    }
    res.body = c.body;
    compress_answer(request_accepting(c.accept), res, c.head);
    EXPECT_EQ(std::string(res.headers.get("Content-Encoding").value_or("")), c.want_encoding);
    EXPECT_EQ(res.headers.get("Vary").has_value(), c.want_vary);
    if (c.want_encoding == "gzip") EXPECT_EQ(gunzip(res.body), c.body);
    // A body that already carried a Content-Encoding must also come back byte for byte unchanged.
    if (c.want_encoding.empty() || c.extra_header.starts_with("Content-Encoding")) {
      EXPECT_EQ(res.body, c.body);
    }
  }
}

TEST(Encoding, AWholeFileIsReadAndCompressedARangeIsNot) {
  auto path = std::filesystem::temp_directory_path() / "tessivo-encoding-test.txt";
  const std::string text = json_rows(300);
  std::ofstream(path, std::ios::binary) << text;

  Response whole;
  whole.headers.set("Content-Type", "text/plain");
  whole.headers.set("Vary", "Origin");
  whole.headers.set("ETag", "\"abc\"");
  // The whole text is under the file cap, so it is read, packed, and replaces the file body.
  whole.file = FileBody{path.string(), 0, text.size()};
  compress_answer(request_accepting("gzip"), whole, false);
  EXPECT_FALSE(whole.file);
  EXPECT_EQ(whole.headers.get("Content-Encoding"), "gzip");
  EXPECT_EQ(whole.headers.get("Vary"), "Origin, Accept-Encoding");
  EXPECT_EQ(whole.headers.get("ETag"), "W/\"abc\"");
  EXPECT_EQ(gunzip(whole.body), text);

  Response part;
  part.status = 206;
  part.headers.set("Content-Type", "text/plain");
  // Status 206 stops compress_answer before any file is read, so the range keeps its file body.
  part.file = FileBody{path.string(), 10, 5000};
  compress_answer(request_accepting("gzip"), part, false);
  EXPECT_TRUE(part.file);
  EXPECT_FALSE(part.headers.has("Content-Encoding"));

  // A file that went away is left to the writer, which answers the error.
  Response gone;
  gone.headers.set("Content-Type", "text/plain");
  gone.file = FileBody{(path.string() + ".missing"), 0, text.size()};
  compress_answer(request_accepting("gzip"), gone, false);
  // The failed open makes read_region give nullopt after Vary was added, so no coding is set and
  // the file body remains.
  EXPECT_TRUE(gone.file);
  EXPECT_FALSE(gone.headers.has("Content-Encoding"));
  std::filesystem::remove(path);
}

}  // namespace
}  // namespace tessivo::http
