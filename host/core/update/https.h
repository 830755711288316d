// The updater's HTTP client, on libcurl: https only (redirects included), the server's
// certificate checked against the system's authorities, a time limit, a size limit, and
// a download that survives a broken link by asking for the rest with a byte range.
//
// Blocking: call from a worker thread. Each call has its own curl handle, so calls on
// different threads do not interfere. `cancel`, when set from any thread, ends a call
// within about a second with a failure.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "result.h"

namespace tessivo::host::update {

using Headers = std::vector<std::pair<std::string, std::string>>;

struct HttpsOptions {
  Headers headers;     // checked by the caller: names are tokens, values plain text
  std::string accept;  // the Accept header
  // The whole exchange, for a document; a download has none (it may take hours on a
  // satellite link) and is bounded by `stall` instead.
  std::chrono::milliseconds timeout{0};
  std::chrono::seconds stall{60};  // a transfer with no byte for this long is broken
  // Trust this bundle of authorities instead of the system's: for a test server only.
  std::filesystem::path authorities;
  const std::atomic<bool>* cancel = nullptr;
};

// Whether curl runs at all; call once on the main thread before any worker uses this.
bool startHttps();

// The host of an absolute URL (lower-case, IPv6 without brackets), if it parses.
std::optional<std::string> urlHost(const std::string& url);

// GETs `url` and gives the body; fails on a non-success status, a body over `maxBytes`, a
// transport failure or the time limit. Failure sentences name "connect", "DNS", "timed
// out" or "network" when the link is the cause, so callers can tell.
Result<std::string> fetchText(const std::string& url, const HttpsOptions& options,
                              std::size_t maxBytes);

// What a download reports as it goes. `started` comes once, before any `received`, with the
// file's size when the server says it; `received` counts new bytes of the file only, so a
// download that must start over reports nothing until it passes the bytes it had.
class DownloadReport {
 public:
  virtual ~DownloadReport() = default;
  virtual void started(std::optional<std::uint64_t> total) = 0;
  virtual void received(std::uint64_t bytes) = 0;
};

struct RetryPolicy {
  int attemptsWithoutProgress = 6;  // consecutive broken attempts that brought no new byte
  std::chrono::milliseconds firstWait{1000};
  std::chrono::milliseconds longestWait{30000};
  std::uint64_t maxBytes = 1ull << 30;
};

// GETs `url` into the file `target` (created or emptied). When the link breaks, or the
// server answers 408, 429, 502, 503 or 504, it waits and asks again for the bytes it lacks
// (Range, with If-Range so a changed file starts over); a server that ignores the range
// sends the whole file again. Gives up after `attemptsWithoutProgress` broken attempts in
// a row, on any other non-success status, and when cancelled. The file is left behind in
// every case: the caller owns it.
Status downloadFile(const std::string& url, const HttpsOptions& options,
                    const std::filesystem::path& target, DownloadReport& report,
                    const RetryPolicy& policy = {});

}  // namespace tessivo::host::update
