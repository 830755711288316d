// The asset server's HTTP/1.1: parsing requests and answering them from the asset
// table. Pure, so the platform layer only moves bytes between a socket and here.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "assets.h"

namespace tessivo::host {

struct HttpRequest {
  std::string method;
  std::string target;
  std::string version;
  std::vector<std::pair<std::string, std::string>> headers;  // names lower-cased

  // The first value of a header, or empty.
  std::string_view header(std::string_view lowerName) const;
};

enum class ParseStatus { kIncomplete, kComplete, kBad, kTooLarge };

struct ParseResult {
  ParseStatus status = ParseStatus::kIncomplete;
  HttpRequest request;
  std::size_t consumed = 0;  // bytes of the buffer the request took
};

inline constexpr std::size_t kMaxRequestHead = 16 * 1024;

// Parses the head of the first request in `buffer`. Requests with a body are
// reported as bad: the asset server only reads.
ParseResult parseRequest(std::string_view buffer);

// The request target's path with the query and fragment removed and percent escapes
// decoded; empty when the target is not an origin-form path or decodes to something
// no asset can be named (a NUL byte, a bad escape).
std::string requestPath(std::string_view target);

struct ServeSettings {
  std::string authority;  // "127.0.0.1:28615": the only Host the server answers
  std::string csp;        // the content security policy text
};

// Answers one connection's bytes. feed() returns what to write back; closing()
// says the connection is done after that write.
class HttpConnection {
 public:
  HttpConnection(const AssetCatalog& catalog, const ServeSettings& settings, LogLine log)
      : catalog_(catalog), settings_(settings), log_(std::move(log)) {}

  std::string feed(std::string_view bytes);
  bool closing() const { return closing_; }

 private:
  std::string answer(const HttpRequest& request);
  std::string errorAnswer(int status, std::string_view reason, std::string_view extraHeaders = {});

  const AssetCatalog& catalog_;
  const ServeSettings& settings_;
  LogLine log_;
  std::string buffer_;
  bool closing_ = false;
};

}  // namespace tessivo::host
