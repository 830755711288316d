/*
 * Serves the embedded interface over HTTP/1.1. feed buffers incoming bytes, parseRequest cuts one
 * complete request head at a time, and answer checks host, method, body and path before resolving
 * and decompressing an asset. Several pipelined requests in one buffer are answered in order. Any
 * error answer sets closing_, after which the connection accepts nothing more and its buffer is
 * dropped; a Connection: close or HTTP/1.0 request ends it the same way after a normal answer.
 */
#include "http.h"

#include <algorithm>
#include <cctype>

#include "text.h"

namespace tessivo::host {
namespace {

bool isToken(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), isTokenChar);
}

// Returns -1 for any non-hex character, which requestPath treats as a malformed escape.
int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string_view reasonPhrase(int status) {
  switch (status) {
    case 200:
      return "OK";
    case 400:
      return "Bad Request";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    case 421:
      return "Misdirected Request";
    case 431:
      return "Request Header Fields Too Large";
    default:
      return "Internal Server Error";
  }
}

// Vite names every built file under /assets/ after a hash of its content, so such a
// path always means the same bytes; the page itself must be asked for every time.
bool isContentAddressed(std::string_view path) {
  return path.starts_with("/assets/");
}

}  // namespace

std::string_view HttpRequest::header(std::string_view lowerName) const {
  for (const auto& [name, value] : headers)
    if (name == lowerName) return value;
  return {};
}

ParseResult parseRequest(std::string_view buffer) {
  ParseResult result;
  const auto end = buffer.find("\r\n\r\n");
  // Without the blank line the head is unfinished. It counts as too large once the buffer already
  // exceeds the limit, so the buffer cannot grow without bound.
  if (end == std::string_view::npos) {
    result.status =
        buffer.size() > kMaxRequestHead ? ParseStatus::kTooLarge : ParseStatus::kIncomplete;
    return result;
  }
  // The limit covers the head including its closing CRLF CRLF, and is checked even when the head
  // is complete.
  if (end + 4 > kMaxRequestHead) {
    result.status = ParseStatus::kTooLarge;
    return result;
  }
  result.status = ParseStatus::kBad;
  // Keeping the final CRLF means every header line, the last included, ends in CRLF, so the search
  // in the header loop always finds one.
  auto head = buffer.substr(0, end + 2);  // keep the last line's CRLF
  const auto lineEnd = head.find("\r\n");
  const auto line = head.substr(0, lineEnd);
  head.remove_prefix(lineEnd + 2);

  const auto sp1 = line.find(' ');
  const auto sp2 = sp1 == std::string_view::npos ? sp1 : line.find(' ', sp1 + 1);
  if (sp2 == std::string_view::npos) return result;
  auto& req = result.request;
  req.method = line.substr(0, sp1);
  req.target = line.substr(sp1 + 1, sp2 - sp1 - 1);
  req.version = line.substr(sp2 + 1);
  if (!isToken(req.method) || req.target.empty() ||
      (req.version != "HTTP/1.1" && req.version != "HTTP/1.0"))
    return result;
  for (char c : req.target)
    if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7f) return result;

  while (!head.empty()) {
    const auto e = head.find("\r\n");
    const auto field = head.substr(0, e);
    head.remove_prefix(e + 2);
    const auto colon = field.find(':');
    // A line without a name, or a folded continuation line, is refused rather than guessed.
    if (colon == std::string_view::npos || !isToken(field.substr(0, colon))) return result;
    const auto value = trimSpace(field.substr(colon + 1));
    for (char c : value)
      if ((static_cast<unsigned char>(c) < 0x20 && c != '\t') || c == 0x7f) return result;
    // Names are lower-cased so lookups compare exactly; repeated headers are all kept, and header
    // returns the first.
    req.headers.emplace_back(asciiLower(field.substr(0, colon)), std::string(value));
  }
  result.status = ParseStatus::kComplete;
  // This counts the head and the blank line, which feed erases before parsing the next request.
  result.consumed = end + 4;
  return result;
}

std::string requestPath(std::string_view target) {
  if (target.empty() || target.front() != '/') return {};
  target = target.substr(0, target.find_first_of("?#"));
  std::string path;
  path.reserve(target.size());
  for (std::size_t i = 0; i < target.size(); ++i) {
    if (target[i] != '%') {
      path += target[i];
      continue;
    }
    // A % needs two more characters, so "/a%2" is refused. "/a%20b?x=1" decodes to "/a b", the
    // query having been cut first.
    if (i + 2 >= target.size()) return {};
    const int hi = hexValue(target[i + 1]), lo = hexValue(target[i + 2]);
    // %00 is refused, so no NUL byte reaches the asset lookup.
    if (hi < 0 || lo < 0 || (hi == 0 && lo == 0)) return {};
    path += static_cast<char>(hi * 16 + lo);
    i += 2;
  }
  return path;
}

std::string HttpConnection::feed(std::string_view bytes) {
  if (closing_) return {};
  buffer_.append(bytes);
  std::string out;
  // Answers each complete request left in the buffer, stopping at the first incomplete head or
  // after an answer that closes.
  while (!closing_) {
    auto parsed = parseRequest(buffer_);
    if (parsed.status == ParseStatus::kIncomplete) break;
    if (parsed.status == ParseStatus::kTooLarge) {
      out += errorAnswer(431, "request head too large");
      break;
    }
    if (parsed.status == ParseStatus::kBad) {
      out += errorAnswer(400, "malformed request");
      break;
    }
    buffer_.erase(0, parsed.consumed);
    out += answer(parsed.request);
  }
  if (closing_) buffer_.clear();
  return out;
}

std::string HttpConnection::errorAnswer(int status, std::string_view reason,
                                        std::string_view extraHeaders) {
  // Setting the flag here makes every error end the connection, whichever check produced it.
  closing_ = true;  // after an error the rest of the stream cannot be trusted
  std::string body(reason);
  body += '\n';
  return "HTTP/1.1 " + std::to_string(status) + " " + std::string(reasonPhrase(status)) +
         "\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Length: " +
         std::to_string(body.size()) + "\r\n" + std::string(extraHeaders) +
         "X-Content-Type-Options: nosniff\r\nConnection: close\r\n\r\n" + body;
}

std::string HttpConnection::answer(const HttpRequest& request) {
  const auto host = asciiLower(request.header("host"));
  // An absent Host header compares as empty and is refused unless the configured authority is
  // empty too.
  if (host != asciiLower(settings_.authority)) return errorAnswer(421, "unknown host");
  const bool head = request.method == "HEAD";
  if (request.method != "GET" && !head)
    return errorAnswer(405, "only GET and HEAD", "Allow: GET, HEAD\r\n");
  const auto length = request.header("content-length");
  // An explicit zero length is allowed; any other length or any transfer encoding is refused,
  // since no body is ever read.
  if ((!length.empty() && length != "0") || !request.header("transfer-encoding").empty())
    return errorAnswer(400, "request bodies are not accepted");
  const auto path = requestPath(request.target);
  if (path.empty()) return errorAnswer(400, "bad request path");

  const auto match = resolveAsset(catalog_, path, log_);
  if (!match) return errorAnswer(404, "not found");
  const auto body = decompressAsset(*match->asset);
  if (!body) return errorAnswer(500, "stored file is damaged");

  const auto type = contentTypeFor(match->asset->path);
  const bool close =
      asciiLower(request.header("connection")) == "close" || request.version == "HTTP/1.0";
  std::string out = "HTTP/1.1 200 OK\r\nContent-Type: " + std::string(type) +
                    "\r\nContent-Length: " + std::to_string(body->size()) + "\r\n";
  // HTML pages get the policy; scripts get it too because a worker runs under the
  // policy delivered with its own script.
  if (type.starts_with("text/html") || type.starts_with("text/javascript"))
    out += "Content-Security-Policy: " + settings_.csp + "\r\n";
  // A fallback match, or any file outside /assets/, must be revalidated each time; only a direct
  // /assets/ hit is cached as immutable.
  out += !match->fallback && isContentAddressed(match->asset->path)
             ? "Cache-Control: public, max-age=31536000, immutable\r\n"
             : "Cache-Control: no-cache\r\n";
  out += "X-Content-Type-Options: nosniff\r\n";
  if (close) {
    out += "Connection: close\r\n";
    closing_ = true;
  }
  out += "\r\n";
  // HEAD gets the same headers, Content-Length included, without the body.
  if (!head) out += *body;
  return out;
}

}  // namespace tessivo::host
