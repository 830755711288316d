/*
 * Tests HttpConnection from the outside: it feeds raw request bytes and inspects the status line,
 * headers and body of the answer. The fixture Brotli-compresses three small files, wraps them as
 * EmbeddedAsset entries in an AssetCatalog and fixes the authority and policy that every request
 * must match. Most tests build a fresh connection per request, so buffered bytes and closing state
 * never carry over. The pipelining test keeps one connection and checks its state across requests.
 */
#include "http.h"

#include <gtest/gtest.h>

#include <vector>

namespace tessivo::host {
namespace {

// Members are initialised in declaration order, so files_ exists before the constructor body reads
// it.
class AssetServing : public ::testing::Test {
 protected:
  // Each asset keeps a pointer into compressed_, so the catalog is built only after the first loop
  // has finished growing the vector.
  AssetServing() {
    for (const auto& [path, body] : files_) {
      // A push_back can move earlier strings' buffers; filling compressed_ completely before
      // taking any data() pointer keeps those pointers valid.
      compressed_.push_back(brotliCompress(body, 5));
    }
    for (std::size_t i = 0; i < files_.size(); ++i)
      assets_.push_back(
          {files_[i].first,
           {reinterpret_cast<const unsigned char*>(compressed_[i].data()), compressed_[i].size()},
           files_[i].second.size()});
    // catalog_ starts from an empty asset list (the {{}} initializer) and is replaced here once
    // assets_ is complete.
    catalog_ = AssetCatalog(assets_);
    // The authority must match the Host header that get() sends, or requests would be refused with
    // 421.
    settings_ = {"127.0.0.1:28615", "default-src 'self'"};
  }

  // A new connection per call means one request per connection. `extra` is inserted as raw header
  // lines before the blank line that ends the head.
  std::string get(std::string_view target, std::string_view extra = {}) {
    HttpConnection connection(catalog_, settings_,
                              [&](std::string_view l) { log_.emplace_back(l); });
    return connection.feed("GET " + std::string(target) + " HTTP/1.1\r\nHost: 127.0.0.1:28615\r\n" +
                           std::string(extra) + "\r\n");
  }

  // The body is everything after the first blank line, which ends the response head.
  static std::string body(const std::string& response) {
    return response.substr(response.find("\r\n\r\n") + 4);
  }

  const std::vector<std::pair<std::string, std::string>> files_ = {
      {"/assets/app-1234.js", "export const x = 1;"},
      {"/assets/logo-abcd.webp", std::string("RIFF\0\0\0\0WEBP", 12)},
      {"/index.html", "<!doctype html><title>Velmora Quessa Tessivo</title>"},
  };
  std::vector<std::string> compressed_;
  std::vector<EmbeddedAsset> assets_;
  AssetCatalog catalog_{{}};
  ServeSettings settings_;
  std::vector<std::string> log_;
};

// "/" is answered with index.html directly, so nothing is logged; the fallback message appears
// only for unknown paths.
TEST_F(AssetServing, ThePageComesWithThePolicyAndNoLongLivedCaching) {
  const auto r = get("/");
  EXPECT_TRUE(r.starts_with("HTTP/1.1 200 OK\r\n")) << r;
  EXPECT_NE(r.find("Content-Type: text/html; charset=utf-8\r\n"), std::string::npos);
  EXPECT_NE(r.find("Content-Security-Policy: default-src 'self'\r\n"), std::string::npos);
  EXPECT_NE(r.find("Cache-Control: no-cache\r\n"), std::string::npos);
  EXPECT_NE(r.find("X-Content-Type-Options: nosniff\r\n"), std::string::npos);
  EXPECT_EQ(body(r), files_[2].second);
  EXPECT_TRUE(log_.empty());
}

// The log names "/chat": the query and fragment are stripped before the lookup, and the unknown
// path still gets the page with its policy.
TEST_F(AssetServing, AnUnknownRouteIsAnsweredWithThePageAndLogged) {
  const auto r = get("/chat?conversation=7#top");
  EXPECT_TRUE(r.starts_with("HTTP/1.1 200 OK\r\n"));
  EXPECT_NE(r.find("Content-Security-Policy: "), std::string::npos);
  EXPECT_EQ(body(r), files_[2].second);
  EXPECT_EQ(log_, std::vector<std::string>{"Asset `/chat` not found; fallback to index.html"});
}

// JavaScript responses carry the policy, while the WebP image has none. Its body is compared byte
// for byte to confirm that decompression keeps embedded NULs.
TEST_F(AssetServing, ScriptsCarryThePolicyForWorkersAndHashedFilesAreImmutable) {
  const auto js = get("/assets/app-1234.js");
  EXPECT_NE(js.find("Content-Type: text/javascript; charset=utf-8\r\n"), std::string::npos);
  EXPECT_NE(js.find("Content-Security-Policy: "), std::string::npos);
  EXPECT_NE(js.find("immutable"), std::string::npos);
  const auto webp = get("/assets/logo-abcd.webp");
  EXPECT_NE(webp.find("Content-Type: image/webp\r\n"), std::string::npos);
  EXPECT_EQ(webp.find("Content-Security-Policy"), std::string::npos);
  EXPECT_EQ(body(webp), files_[1].second);  // binary bytes survive, NULs included
}

// "%2d" decodes to '-' and reaches the real asset. A non-hex escape, an escaped NUL and an escape
// cut short at the end all yield 400.
TEST_F(AssetServing, PercentEscapesAreDecodedBeforeTheLookup) {
  EXPECT_EQ(body(get("/assets/app%2d1234.js")), files_[0].second);
  EXPECT_TRUE(get("/assets/%zz").starts_with("HTTP/1.1 400 "));
  EXPECT_TRUE(get("/a%00b").starts_with("HTTP/1.1 400 "));
  EXPECT_TRUE(get("/a%4").starts_with("HTTP/1.1 400 "));
}

// Content-Length is the uncompressed size, and the answer ends at the blank line, so HEAD sends no
// body. A null log is accepted here.
TEST_F(AssetServing, HeadAnswersWithoutABody) {
  HttpConnection connection(catalog_, settings_, nullptr);
  const auto r = connection.feed("HEAD /index.html HTTP/1.1\r\nHost: 127.0.0.1:28615\r\n\r\n");
  EXPECT_NE(r.find("Content-Length: " + std::to_string(files_[2].second.size()) + "\r\n"),
            std::string::npos);
  EXPECT_TRUE(r.ends_with("\r\n\r\n"));
}

// Every refusal must also close the connection: a later request on the same connection gets an
// empty answer.
TEST_F(AssetServing, RefusesWhatAStaticServerMustNotDo) {
  struct Case {
    std::string request;
    std::string status;
  };
  const Case cases[] = {
      {"POST / HTTP/1.1\r\nHost: 127.0.0.1:28615\r\nContent-Length: 2\r\n\r\nhi", "405"},
      {"DELETE / HTTP/1.1\r\nHost: 127.0.0.1:28615\r\n\r\n", "405"},
      {"GET / HTTP/1.1\r\nHost: 127.0.0.1:28615\r\nContent-Length: 5\r\n\r\nhello", "400"},
      {"GET / HTTP/1.1\r\nHost: 127.0.0.1:28615\r\nTransfer-Encoding: chunked\r\n\r\n", "400"},
      // DNS rebinding: another name that resolves to this machine is not this origin.
      {"GET / HTTP/1.1\r\nHost: evil.example:28615\r\n\r\n", "421"},
      {"GET / HTTP/1.1\r\n\r\n", "421"},
      {"GET http://127.0.0.1:28615/ HTTP/1.1\r\nHost: 127.0.0.1:28615\r\n\r\n", "400"},
      {"GET / HTTP/2.0\r\nHost: 127.0.0.1:28615\r\n\r\n", "400"},
      {"GET /\x01 HTTP/1.1\r\nHost: 127.0.0.1:28615\r\n\r\n", "400"},
      {"GET / HTTP/1.1\r\nHost: 127.0.0.1:28615\r\n folded\r\n\r\n", "400"},
      {"GET / HTTP/1.1\r\nNo colon here\r\n\r\n", "400"},
      {"GET / HTTP/1.1\r\nX: " + std::string(kMaxRequestHead, 'a') + "\r\n\r\n", "431"},
      {"GET / HTTP/1.1\r\nX: " + std::string(kMaxRequestHead, 'a'), "431"},
  };
  // A fresh connection per case keeps one refusal from affecting the next.
  for (const auto& c : cases) {
    HttpConnection connection(catalog_, settings_, nullptr);
    const auto r = connection.feed(c.request);
    EXPECT_TRUE(r.starts_with("HTTP/1.1 " + c.status + " ")) << c.request.substr(0, 80) << "\n"
                                                             << r;
    EXPECT_TRUE(connection.closing());
    EXPECT_EQ(connection.feed("GET / HTTP/1.1\r\nHost: 127.0.0.1:28615\r\n\r\n"), "");
  }
}

// Two pipelined requests arrive one byte at a time, so the parser must wait on incomplete heads
// and then answer each request in turn. A lower-case "host" header is accepted.
TEST_F(AssetServing, KeepsTheConnectionForRequestsArrivingInPieces) {
  HttpConnection connection(catalog_, settings_, nullptr);
  const std::string two =
      "GET /assets/app-1234.js HTTP/1.1\r\nHost: 127.0.0.1:28615\r\n\r\n"
      "GET / HTTP/1.1\r\nhost: 127.0.0.1:28615\r\nConnection: close\r\n\r\n";
  std::string out;
  for (char c : two) out += connection.feed(std::string_view(&c, 1));
  // Searching from offset 1 skips the first answer's status line and finds the second one.
  const auto second = out.find("HTTP/1.1 200 OK", 1);
  ASSERT_NE(second, std::string::npos) << out;
  EXPECT_NE(out.find(files_[0].second), std::string::npos);
  EXPECT_NE(out.find("Connection: close\r\n", second), std::string::npos);
  EXPECT_TRUE(connection.closing());
}

// An HTTP/1.0 request is still answered with an HTTP/1.1 status line, and the connection closes
// after it.
TEST_F(AssetServing, Http10ClosesAfterTheAnswer) {
  HttpConnection connection(catalog_, settings_, nullptr);
  const auto r = connection.feed("GET / HTTP/1.0\r\nHost: 127.0.0.1:28615\r\n\r\n");
  EXPECT_TRUE(r.starts_with("HTTP/1.1 200 OK\r\n"));
  EXPECT_TRUE(connection.closing());
}

}  // namespace
}  // namespace tessivo::host
