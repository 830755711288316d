/*
 * Checks the wire parsers against tables of inputs and expected answers, printing the failing
 * input with each mismatch. describe flattens a range answer to a string so that each table row
 * reads like its expectation. The multipart tests go through parse_form, which feeds one body in
 * pieces of a chosen size and collects what the handlers saw. The same body is thus checked across
 * several splits, including one byte at a time.
 */
#include "storage/wire.h"

#include <gtest/gtest.h>

#include <vector>

namespace tessivo::storage {
namespace {

// Gives whole, 416 or first-last, so a range answer compares to one string in a table.
std::string describe(const RangeAnswer& a) {
  if (std::holds_alternative<WholeObject>(a)) return "whole";
  if (std::holds_alternative<Unsatisfiable>(a)) return "416";
  const auto& r = std::get<ByteRange>(a);
  return std::to_string(r.first) + "-" + std::to_string(r.last);
}

// Rows cover clamping, suffix ranges, the 416 cases and the forms that fall back to the whole
// object.
TEST(StorageRange, Table) {
  struct Case {
    std::optional<std::string> header;
    std::uint64_t size;
    std::string want;
  };
  const std::vector<Case> cases = {
      {std::nullopt, 100, "whole"},
      {"bytes=0-9", 100, "0-9"},
      {"bytes=90-", 100, "90-99"},
      {"bytes=90-500", 100, "90-99"},  // the end is clamped to the object
      {"bytes=-10", 100, "90-99"},     // the last ten bytes
      {"bytes=-500", 100, "0-99"},
      {"BYTES = 5-5", 100, "whole"},  // blanks around '=' are not the syntax
      {"Bytes=5-5", 100, "5-5"},      // the unit is case-insensitive
      {"bytes= 4194304-8388607 ", 88152708, "4194304-8388607"},
      {"bytes=100-", 100, "416"},  // starts past the end
      {"bytes=100-200", 100, "416"},
      {"bytes=-0", 100, "416"},
      {"bytes=0-", 0, "416"},           // an empty object has no bytes to give
      {"bytes=9-3", 100, "whole"},      // backwards: invalid, so ignored
      {"bytes=0-1,5-6", 100, "whole"},  // several ranges: the whole object instead
      {"items=0-9", 100, "whole"},
      {"bytes=a-9", 100, "whole"},
      {"bytes=+1-9", 100, "whole"},
      {"bytes=", 100, "whole"},
      {"bytes=-", 100, "whole"},
      {"bytes=99999999999999999999999-", 100, "whole"},  // does not fit: ignored
  };
  for (const auto& c : cases) {
    // The optional view points into the stored row, so it stays valid while parse_range runs.
    auto header = c.header ? std::optional<std::string_view>(*c.header) : std::nullopt;
    EXPECT_EQ(describe(parse_range(header, c.size)), c.want)
        << c.header.value_or("(none)") << " of " << c.size;
  }
}

// 2^53 is the largest number accepted; anything other than bare decimal digits is refused.
TEST(StorageTus, Numbers) {
  const std::vector<std::pair<std::string, std::optional<std::uint64_t>>> cases = {
      {"0", 0},
      {"20971520", 20971520},
      {"9007199254740992", 9007199254740992ull},  // 2^53
      {"9007199254740993", std::nullopt},
      {"", std::nullopt},
      {"-1", std::nullopt},
      {"+5", std::nullopt},
      {" 5", std::nullopt},
      {"5 ", std::nullopt},
      {"0x10", std::nullopt},
      {"1e3", std::nullopt},
  };
  for (const auto& [text, want] : cases)
    EXPECT_EQ(parse_tus_number(text), want) << "'" << text << "'";
}

// Trailing padding may be dropped, but letters outside the standard alphabet, blanks, inner
// padding and stray low bits are refused.
TEST(StorageTus, Base64) {
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {"", ""},
      {"YQ==", "a"},
      {"YQ", "a"},  // padding is optional
      {"YWI=", "ab"},
      {"YWJj", "abc"},
      {"YXR0YWNobWVudHM=", "attachments"},
      {"w6k=", "\xC3\xA9"},
      {"+/8=", "\xFB\xFF"},
      {"-_8=", std::nullopt},  // base64url letters are not standard base64
      {"Y", std::nullopt},     // one letter cannot end a group
      {"YR==", std::nullopt},  // stray bits after the last byte
      {"Y Q==", std::nullopt},
      {"YQ==YQ==", std::nullopt},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(base64_decode(text), want) << "'" << text << "'";
}

TEST(StorageTus, UploadMetadata) {
  // What tus-js-client sends for an attachment, in its order.
  auto parsed = parse_upload_metadata(
      "bucketName YXR0YWNobWVudHM=,objectName YS9iL2MuYmlu,contentType "
      "dGV4dC9wbGFpbg==,cacheControl MzYwMA==");
  // The header above is decoded as a whole first; the table below then covers blanks, duplicates,
  // empty pairs and bad keys or values.
  ASSERT_TRUE(parsed);
  EXPECT_EQ(*parsed, (UploadMetadata{{"bucketName", "attachments"},
                                     {"objectName", "a/b/c.bin"},
                                     {"contentType", "text/plain"},
                                     {"cacheControl", "3600"}}));

  const std::vector<std::pair<std::string, std::optional<UploadMetadata>>> cases = {
      {"", UploadMetadata{}},
      {"empty", UploadMetadata{{"empty", ""}}},                    // a key alone has an empty value
      {"a YQ==, b Yg==", UploadMetadata{{"a", "a"}, {"b", "b"}}},  // blanks after commas
      {"a YQ==,a Yg==", std::nullopt},                             // a key twice
      {"a YQ==,", std::nullopt},                                   // an empty pair
      {",a YQ==", std::nullopt},
      {"a !!", std::nullopt},        // not base64
      {"a\x01 YQ==", std::nullopt},  // a control character in a key
  };
  for (const auto& [text, want] : cases)
    EXPECT_EQ(parse_upload_metadata(text), want) << "'" << text << "'";
}

// Anything but exactly 32 lower-case hex characters is refused, including upper case, one
// character too few or too many, and strings shaped like paths.
TEST(StorageTus, UploadIds) {
  EXPECT_TRUE(valid_upload_id("0123456789abcdef0123456789abcdef"));
  for (std::string bad : {"", "0123456789ABCDEF0123456789ABCDEF", "0123456789abcdef0123456789abcde",
                          "0123456789abcdef0123456789abcdef0", "../../../../../../../../etc/pass",
                          "0123456789abcdef0123456789abcde/"}) {
    EXPECT_FALSE(valid_upload_id(bad)) << bad;
  }
}

TEST(StorageForm, Boundary) {
  // The boundary is found among other parameters and inside quotes. Other types, an empty or
  // 71-character boundary, or a CR in it give nullopt.
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {"multipart/form-data; boundary=----formdata-undici-0123", "----formdata-undici-0123"},
      {"Multipart/Form-Data;boundary=\"a b\"", "a b"},
      {"multipart/form-data; charset=utf-8; boundary=x", "x"},
      {"multipart/form-data", std::nullopt},
      {"multipart/mixed; boundary=x", std::nullopt},
      {"text/plain", std::nullopt},
      {"multipart/form-data; boundary=", std::nullopt},
      {"multipart/form-data; boundary=" + std::string(71, 'a'), std::nullopt},
      {"multipart/form-data; boundary=a\rb", std::nullopt},
  };
  for (const auto& [type, want] : cases) EXPECT_EQ(multipart_boundary(type), want) << type;
}

// bodies[i] holds the data of parts[i], appended piece by piece. ok turns false once a feed fails
// or the closing delimiter never arrives.
struct Collected {
  std::vector<FormPart> parts;
  std::vector<std::string> bodies;
  bool ok = true;
};

// Feeds `body` in pieces of `step` bytes (0: all at once).
Collected parse_form(const std::string& boundary, const std::string& body, std::size_t step) {
  Collected out;
  MultipartParser parser(boundary);
  // begin opens a new body so that data always appends to the current part.
  MultipartParser::Handlers h{[&](const FormPart& p) {
                                out.parts.push_back(p);
                                out.bodies.emplace_back();
                                return true;
                              },
                              [&](std::string_view d) {
                                out.bodies.back().append(d);
                                return true;
                              },
                              [] { return true; }};
  // A step of 0 becomes the whole body, fed in a single call.
  if (step == 0) step = body.size();
  for (std::size_t at = 0; at < body.size() && out.ok; at += step) {
    out.ok = parser.feed(std::string_view(body).substr(at, step), h);
  }
  // A body that feeds without error but stops before --B-- still counts as a failure.
  out.ok = out.ok && parser.finished();
  return out;
}

TEST(StorageForm, PartsSurviveAnySplit) {
  // storage-js's form for a Blob: the cache field first, then the file, whose bytes
  // hold things that look almost like a delimiter.
  using namespace std::string_literals;
  // The s literal keeps the embedded NUL, which a plain literal would cut off on its way into
  // std::string. "\r\n--XY" and "\r\n--X" are prefixes of the delimiter "\r\n--XYZ" that the
  // parser must hold back and then pass on as data.
  const std::string file = "line\r\n--XY not yet\r\n--X\r\n\x00\xff"s + " end";
  const std::string body =
      "--XYZ\r\n"
      "Content-Disposition: form-data; name=\"cacheControl\"\r\n\r\n"
      "3600\r\n"
      "--XYZ\r\n"
      "Content-Disposition: form-data; name=\"\"; filename=\"blob\"\r\n"
      "Content-Type: image/webp\r\n\r\n" +
      file + "\r\n--XYZ--\r\n";
  // Step 1 cuts the delimiter at every position; the other sizes cut it, and the header blocks, in
  // different places.
  for (std::size_t step : {0, 1, 2, 3, 7, 64}) {
    auto got = parse_form("XYZ", body, step);
    ASSERT_TRUE(got.ok) << "step " << step;
    ASSERT_EQ(got.parts.size(), 2u) << "step " << step;
    EXPECT_EQ(got.parts[0].name, "cacheControl");
    EXPECT_FALSE(got.parts[0].filename);
    EXPECT_EQ(got.bodies[0], "3600");
    // The file part's empty name is kept as empty rather than refused.
    EXPECT_EQ(got.parts[1].name, "");
    EXPECT_EQ(got.parts[1].filename, "blob");
    EXPECT_EQ(got.parts[1].content_type, "image/webp");
    EXPECT_EQ(got.bodies[1], file) << "step " << step;
  }
}

TEST(StorageForm, MalformedBodies) {
  // Each body fails in a different place: at the end, in the header block, or right after a
  // delimiter.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"no closing delimiter", "--B\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\nx"},
      {"no disposition", "--B\r\nContent-Type: text/plain\r\n\r\nx\r\n--B--"},
      {"not form-data", "--B\r\nContent-Disposition: attachment; name=\"a\"\r\n\r\nx\r\n--B--"},
      {"unclosed quote", "--B\r\nContent-Disposition: form-data; name=\"a\r\n\r\nx\r\n--B--"},
      {"junk after delimiter",
       "--B\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\nx\r\n--Bjunk"},
      {"header line without colon",
       "--B\r\nContent-Disposition: form-data; name=a\r\nbogus\r\n\r\nx\r\n--B--"},
  };
  for (const auto& [what, body] : cases) EXPECT_FALSE(parse_form("B", body, 0).ok) << what;
  // A preamble and an epilogue are allowed around the parts.
  auto fine = parse_form(
      "B",
      "preamble\r\n--B\r\nContent-Disposition: form-data; name=a\r\n\r\nx\r\n--B--\r\nepilogue", 5);
  // The preamble line is skipped and everything after --B-- is ignored, even when fed in 5-byte
  // pieces.
  EXPECT_TRUE(fine.ok);
  ASSERT_EQ(fine.bodies.size(), 1u);
  EXPECT_EQ(fine.bodies[0], "x");
}

TEST(StorageWire, DownloadsAreNeverPagesOfTheOrigin) {
  struct Case {
    std::string type, cache, name;
    std::string want_cache, want_disposition;  // "" when absent
  };
  // Pictures stay in place and keep a bare max-age. Anything else gets Content-Disposition, with a
  // filename only when the last path segment is plain. Any cache value other than a bare max-age
  // gives private, no-cache.
  const std::vector<Case> cases = {
      {"image/webp", "max-age=3600", "c/m/f-preview.webp", "private, max-age=3600", ""},
      {"image/png", "public, max-age=31536000", "a/b.png", "private, no-cache", ""},
      {"IMAGE/JPEG; charset=x", "max-age=60", "a/b.jpg", "private, max-age=60", ""},
      {"text/html", "max-age=3600", "c/m/f.html", "private, max-age=3600",
       "attachment; filename=\"f.html\""},
      {"image/svg+xml", "", "c/m/logo.svg", "private, no-cache",
       "attachment; filename=\"logo.svg\""},
      {"application/octet-stream", "no-store", "avatars/u/we ird\".bin", "private, no-cache",
       "attachment"},
  };
  for (const auto& c : cases) {
    auto headers = download_headers(c.type, c.cache, c.name);
    // Gives an empty string when the header is absent, matching the empty expectations.
    auto get = [&](std::string_view name) {
      for (const auto& [n, v] : headers) {
        if (n == name) return v;
      }
      return std::string();
    };
    EXPECT_EQ(get("X-Content-Type-Options"), "nosniff") << c.type;
    EXPECT_EQ(get("Cache-Control"), c.want_cache) << c.type << " " << c.cache;
    EXPECT_EQ(get("Content-Disposition"), c.want_disposition) << c.type;
  }
}

}  // namespace
}  // namespace tessivo::storage
