/*
 * Wraps libcurl for the updater. fetchText reads a bounded body into memory. downloadFile runs
 * attempts in a loop: each one gets a fresh handle set up by configure(), and onHeader/onBody
 * drive a Transfer that tracks how many good bytes the file holds and which validator to resume
 * with. After a failed attempt, isTransient decides whether to retry, failureText phrases the
 * error, and pause() waits with exponential backoff while watching the cancel flag. Progress goes
 * to the caller's DownloadReport only as new bytes of the file arrive.
 */
#include "https.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdio>
#include <memory>
#include <mutex>
#include <thread>

#include "text.h"

namespace tessivo::host::update {
namespace {

// One deleter overloaded per resource type, so Owned<T> releases each type with its matching
// libcurl or C function.
struct CurlFree {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
  void operator()(char* s) const { curl_free(s); }
  void operator()(std::FILE* f) const { std::fclose(f); }
};
template <class T>
using Owned = std::unique_ptr<T, CurlFree>;

// Accepts only a string that is entirely decimal digits: "100" gives 100, while "", "12a", "-1" or
// a value past 2^64-1 give nullopt.
std::optional<std::uint64_t> number(std::string_view s) {
  std::uint64_t value = 0;
  const auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  if (s.empty() || ec != std::errc() || ptr != s.data() + s.size()) return std::nullopt;
  return value;
}

// libcurl calls this periodically during a transfer; returning 1 aborts it with
// CURLE_ABORTED_BY_CALLBACK. A null flag never cancels.
int onTransferInfo(void* cancel, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  const auto* flag = static_cast<const std::atomic<bool>*>(cancel);
  return flag && flag->load() ? 1 : 0;
}

// What every request shares: https only, also after a redirect; the time limits; the
// authorities; Accept and the caller's headers. The list of headers must outlive the
// request, so it is handed back.
Owned<curl_slist> configure(CURL* curl, const std::string& url, const HttpsOptions& o,
                            char* errorBuffer, std::vector<std::string> extraHeaders = {}) {
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  // Both the first request and any redirect target are restricted to https, so a redirect to plain
  // http fails as an unsupported protocol.
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "https");
  curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 5L);
  // Keeps libcurl from using signals for timeouts, which matters because calls run on worker
  // threads.
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  // Makes an HTTP status of 400 or above a CURLE_HTTP_RETURNED_ERROR before any error body is
  // written, so error pages never reach the file or the text sink.
  curl_easy_setopt(curl, CURLOPT_FAILONERROR, 1L);
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errorBuffer);
  curl_easy_setopt(curl, CURLOPT_USERAGENT, "VelmoraQuessaTessivo-updater");
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, 30000L);
  // Fewer than 1 byte per second for `stall` seconds aborts the transfer as a timeout, which
  // isTransient treats as worth retrying.
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, static_cast<long>(o.stall.count()));
  // A zero timeout sets no overall limit, so downloads are bounded only by the stall rule.
  if (o.timeout.count() > 0)
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(o.timeout.count()));
  if (!o.authorities.empty()) curl_easy_setopt(curl, CURLOPT_CAINFO, o.authorities.c_str());
  // The transfer-info callback runs only with progress enabled, and the cancel check depends on
  // it.
  curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, onTransferInfo);
  curl_easy_setopt(curl, CURLOPT_XFERINFODATA, o.cancel);
  curl_slist* list = nullptr;
  auto add = [&list](const std::string& line) {
    // If an append fails, the list built so far is kept and only that header is dropped.
    if (auto* next = curl_slist_append(list, line.c_str())) list = next;
  };
  if (!o.accept.empty()) add("Accept: " + o.accept);
  for (const auto& [name, value] : o.headers) add(name + ": " + value);
  for (const auto& line : extraHeaders) add(line);
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, list);
  // libcurl keeps using the list until the transfer ends, so callers must hold the returned owner
  // across curl_easy_perform.
  return Owned<curl_slist>(list);
}

// One sentence for a failed exchange. Where the link is at fault it says so with the words
// the interface looks for ("connect", "DNS", "timed out", "network").
std::string failureText(CURLcode code, const char* detail, long status, std::string_view what) {
  // `detail` is curl's error buffer; it stays empty when curl wrote no detail, and then nothing is
  // appended.
  const std::string more = detail && *detail ? std::string(" (") + detail + ")" : "";
  switch (code) {
    case CURLE_HTTP_RETURNED_ERROR:
      return std::string(what) + ": the server answered " + std::to_string(status);
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
      return std::string(what) + ": DNS lookup failed" + more;
    case CURLE_COULDNT_CONNECT:
      return std::string(what) + ": could not connect to the server" + more;
    case CURLE_OPERATION_TIMEDOUT:
      return std::string(what) + ": the server timed out" + more;
    case CURLE_UNSUPPORTED_PROTOCOL:
      return std::string(what) + ": only https addresses are allowed" + more;
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CACERT_BADFILE:
      return std::string(what) + ": the server's certificate is not trusted" + more;
    case CURLE_ABORTED_BY_CALLBACK:
      return std::string(what) + ": cancelled";
    default:
      return std::string(what) + ": network error, " + curl_easy_strerror(code) + more;
  }
}

// A broken link rather than an answer: worth asking again.
bool isTransient(CURLcode code, long status) {
  // Transport breaks are retried. An HTTP error is retried only for timeout, rate-limit and
  // gateway statuses; a 404, for example, is final.
  switch (code) {
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_CONNECT:
    case CURLE_OPERATION_TIMEDOUT:
    case CURLE_PARTIAL_FILE:
    case CURLE_RECV_ERROR:
    case CURLE_SEND_ERROR:
    case CURLE_GOT_NOTHING:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM:
      return true;
    case CURLE_HTTP_RETURNED_ERROR:
      return status == 408 || status == 429 || status == 502 || status == 503 || status == 504;
    default:
      return false;
  }
}

struct TextSink {
  std::string body;
  std::size_t maxBytes;
  bool tooLarge = false;
};

std::size_t onText(char* data, std::size_t size, std::size_t count, void* user) {
  auto* sink = static_cast<TextSink*>(user);
  const auto n = size * count;
  // Refusing the chunk makes libcurl abort with a write error. For example, with maxBytes 100, 90
  // bytes held and a 20-byte chunk, the body is rejected and tooLarge records why.
  if (sink->body.size() + n > sink->maxBytes) {
    sink->tooLarge = true;
    return 0;
  }
  sink->body.append(data, n);
  return n;
}

// One download across its attempts: the file, how much of it is good, what was reported.
struct Transfer {
  // The file and report belong to the caller and must outlive the download.
  Transfer(std::FILE* f, DownloadReport& r, std::uint64_t max)
      : file(f), report(r), maxBytes(max) {}

  std::FILE* file;
  DownloadReport& report;
  std::uint64_t maxBytes;
  // Also the file's write position, since bytes are only ever appended sequentially or the file is
  // rewound to 0.
  std::uint64_t offset = 0;    // good bytes in the file
  // The highest offset already reported, so that bytes written again after a restart are not
  // counted twice.
  std::uint64_t reported = 0;  // bytes reported as received
  bool startedSent = false;
  std::string validator;  // the file's ETag (strong) or Last-Modified, for If-Range

  // The response being read.
  long status = 0;
  std::optional<std::uint64_t> contentLength;
  std::optional<std::uint64_t> rangeStart, rangeTotal;
  std::string etag, lastModified;
  bool mismatch = false;  // a range that does not start where the file ends
  bool tooLarge = false;
  bool writeFailed = false;

  // Every status line starts a new response, including those of redirects, so the per-response
  // fields are cleared first. The status is the three characters after the first space: "HTTP/1.1
  // 206 Partial Content" gives 206, and an unparseable line gives 0.
  void newResponse(std::string_view statusLine) {
    status = 0;
    contentLength.reset();
    rangeStart.reset();
    rangeTotal.reset();
    etag.clear();
    lastModified.clear();
    const auto space = statusLine.find(' ');
    if (space != std::string_view::npos)
      status = static_cast<long>(number(statusLine.substr(space + 1, 3)).value_or(0));
  }

  void header(std::string_view name, std::string_view value) {
    if (name == "content-length") {
      contentLength = number(value);
    } else if (name == "content-range" && value.starts_with("bytes ")) {
      // "bytes 100-199/1000" or "bytes 100-199/*"
      const auto range = value.substr(6);
      const auto dash = range.find('-'), slash = range.find('/');
      if (dash != std::string_view::npos && slash != std::string_view::npos && dash < slash) {
        rangeStart = number(range.substr(0, dash));
        rangeTotal = number(range.substr(slash + 1));
      }
    } else if (name == "etag") {
      etag = std::string(value);
    } else if (name == "last-modified") {
      lastModified = std::string(value);
    }
  }

  // The headers of a success are all in: place the body, and say the size once.
  bool headersDone() {
    // A partial answer must begin exactly at the file's end. A missing or different start sets
    // mismatch, and returning false makes onHeader abort the attempt.
    if (status == 206) {
      if (rangeStart != offset) {
        mismatch = true;
        return false;
      }
    } else if (offset > 0) {  // the whole file again: the range was ignored or the file changed
      if (std::fflush(file) != 0 || std::fseek(file, 0, SEEK_SET) != 0) {
        writeFailed = true;
        return false;
      }
      offset = 0;
    }
    // A weak ETag cannot be used in If-Range, so Last-Modified is used instead. With neither
    // present, the next resume sends a bare Range.
    if (!etag.empty() && !etag.starts_with("W/"))
      validator = etag;
    else if (!lastModified.empty())
      validator = lastModified;
    else
      validator.clear();
    // started fires once across all attempts. For a 206 it gets the whole file size from
    // Content-Range, otherwise Content-Length.
    if (!startedSent) {
      startedSent = true;
      report.started(status == 206 ? rangeTotal : contentLength);
    }
    return true;
  }

  bool write(const char* data, std::size_t n) {
    // The limit applies to the whole file, not to a single response.
    if (offset + n > maxBytes) {
      tooLarge = true;
      return false;
    }
    if (std::fwrite(data, 1, n, file) != n) {
      writeFailed = true;
      return false;
    }
    offset += n;
    // After a restart, offset climbs from 0 again while reported stays high. For example, with
    // reported at 500, a restart followed by 300 bytes reports nothing, and a further 300 reports
    // 100.
    if (offset > reported) {
      report.received(offset - reported);
      reported = offset;
    }
    return true;
  }
};

// libcurl passes one header line at a time, CRLF included, and a blank line ends a response's
// headers. Only 200 and 206 reach headersDone, so redirects and error statuses do not touch the
// file. Returning 0 aborts the transfer.
std::size_t onHeader(char* data, std::size_t size, std::size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const auto n = size * count;
  const std::string_view line(data, n);
  if (line.starts_with("HTTP/")) {
    t->newResponse(trimSpace(line));
  } else if (trimSpace(line).empty()) {
    if ((t->status == 200 || t->status == 206) && !t->headersDone()) return 0;
  } else if (const auto colon = line.find(':'); colon != std::string_view::npos) {
    t->header(asciiLower(trimSpace(line.substr(0, colon))), trimSpace(line.substr(colon + 1)));
  }
  return n;
}

std::size_t onBody(char* data, std::size_t size, std::size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const auto n = size * count;
  return t->write(data, n) ? n : 0;
}

// Waits `ms`, waking every 100 ms to see whether the download was cancelled.
bool pause(std::chrono::milliseconds ms, const std::atomic<bool>* cancel) {
  const auto until = std::chrono::steady_clock::now() + ms;
  // Checks the flag at least every 100 ms, so the wait can overrun by up to that much. It returns
  // false when cancelled.
  while (std::chrono::steady_clock::now() < until) {
    if (cancel && cancel->load()) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return !(cancel && cancel->load());
}

}  // namespace

bool startHttps() {
  // A function-local static runs curl_global_init once, and every later call returns that first
  // result.
  static const bool started = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
  return started;
}

std::optional<std::string> urlHost(const std::string& url) {
  Owned<CURLU> parsed(curl_url());
  if (!parsed || curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK)
    return std::nullopt;
  char* host = nullptr;
  if (curl_url_get(parsed.get(), CURLUPART_HOST, &host, 0) != CURLUE_OK || !host)
    return std::nullopt;
  Owned<char> owned(host);
  std::string out = asciiLower(host);
  // Strips IPv6 brackets: "[::1]" gives "::1".
  if (out.size() > 2 && out.front() == '[' && out.back() == ']')
    out = out.substr(1, out.size() - 2);
  return out;
}

Result<std::string> fetchText(const std::string& url, const HttpsOptions& options,
                              std::size_t maxBytes) {
  Owned<CURL> curl(curl_easy_init());
  if (!curl) return fail("the release document: libcurl could not start");
  // The error buffer must stay alive through curl_easy_perform, because libcurl writes into it
  // during the transfer.
  char error[CURL_ERROR_SIZE] = {};
  const auto headers = configure(curl.get(), url, options, error);
  TextSink sink{{}, maxBytes};
  curl_easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION, onText);
  curl_easy_setopt(curl.get(), CURLOPT_WRITEDATA, &sink);
  const CURLcode code = curl_easy_perform(curl.get());
  // Checked before the curl code, because an over-size abort also shows up as a write error and
  // would otherwise be reported as a network failure.
  if (sink.tooLarge) return fail("the release document is larger than it may be");
  if (code != CURLE_OK) {
    long status = 0;
    curl_easy_getinfo(curl.get(), CURLINFO_RESPONSE_CODE, &status);
    return fail(failureText(code, error, status, "the release document"));
  }
  return std::move(sink.body);
}

Status downloadFile(const std::string& url, const HttpsOptions& options,
                    const std::filesystem::path& target, DownloadReport& report,
                    const RetryPolicy& policy) {
  // "wb" creates or truncates the target, so the download always starts from an empty file.
  Owned<std::FILE> file(std::fopen(target.c_str(), "wb"));
  if (!file) return fail("the download cannot be written to " + target.string());
  Transfer t(file.get(), report, policy.maxBytes);
  int brokenInARow = 0;
  for (;;) {
    // Each attempt gets a new handle and newly built headers, so the Range header follows the
    // current offset.
    Owned<CURL> curl(curl_easy_init());
    if (!curl) return fail("the download: libcurl could not start");
    char error[CURL_ERROR_SIZE] = {};
    std::vector<std::string> resume;
    if (t.offset > 0) {
      // With 4096 good bytes, the request asks for "bytes=4096-". If-Range makes a changed file
      // come back whole, as a 200.
      resume.push_back("Range: bytes=" + std::to_string(t.offset) + "-");
      if (!t.validator.empty()) resume.push_back("If-Range: " + t.validator);
    }
    const auto headers = configure(curl.get(), url, options, error, resume);
    curl_easy_setopt(curl.get(), CURLOPT_HEADERFUNCTION, onHeader);
    curl_easy_setopt(curl.get(), CURLOPT_HEADERDATA, &t);
    curl_easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION, onBody);
    curl_easy_setopt(curl.get(), CURLOPT_WRITEDATA, &t);
    // Reset on every attempt so that only this response's range check can force a restart.
    t.mismatch = false;
    const std::uint64_t before = t.offset;
    const CURLcode code = curl_easy_perform(curl.get());
    long status = 0;
    curl_easy_getinfo(curl.get(), CURLINFO_RESPONSE_CODE, &status);

    if (code == CURLE_OK) {
      // A download that started over may leave bytes of the earlier attempt behind it.
      std::error_code ec;
      // Trims the file to the good bytes, dropping any tail left by a longer earlier attempt.
      if (std::fflush(file.get()) != 0 || (std::filesystem::resize_file(target, t.offset, ec), ec))
        return fail("the download cannot be written to disk");
      return done();
    }
    // Checked first, because a cancel also surfaces as an aborted transfer.
    if (options.cancel && options.cancel->load()) return fail("the download was cancelled");
    if (t.tooLarge) return fail("the download is larger than an update may be");
    if (t.writeFailed) return fail("the download cannot be written to disk (is it full?)");
    // A 416 means the requested range no longer fits the server's file, so the download starts
    // over from byte 0.
    const bool restart = t.mismatch || (code == CURLE_HTTP_RETURNED_ERROR && status == 416);
    if (restart) {
      // The server's idea of the file no longer matches ours: start over from byte 0.
      if (std::fflush(file.get()) != 0 || std::fseek(file.get(), 0, SEEK_SET) != 0)
        return fail("the download cannot be written to disk");
      t.offset = 0;
      t.validator.clear();
    } else if (!isTransient(code, status)) {
      return fail(failureText(code, error, status, "the download"));
    }
    // An attempt that added bytes resets the count to 1; otherwise the count grows. With the
    // default of 6, the seventh broken attempt in a row without progress gives up.
    brokenInARow = t.offset > before ? 1 : brokenInARow + 1;
    if (brokenInARow > policy.attemptsWithoutProgress)
      return fail(failureText(code, error, status, "the download kept breaking off"));
    auto wait = policy.firstWait;
    // The wait doubles for each broken attempt in a row. With the defaults it is 1 s, 2 s, 4 s, 8
    // s, 16 s, and then 32 s, which is capped to 30 s.
    for (int i = 1; i < brokenInARow && wait < policy.longestWait; ++i) wait *= 2;
    if (!pause(std::min(wait, policy.longestWait), options.cancel))
      return fail("the download was cancelled");
  }
}

}  // namespace tessivo::host::update
