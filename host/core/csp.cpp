#include "csp.h"

#include <algorithm>
#include <cctype>
#include <charconv>

#include "text.h"

namespace tessivo::host {
namespace {

bool isHostLabelChar(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '.';
}

bool isHostName(std::string_view host) {
  return !host.empty() && host.front() != '.' && host.back() != '.' && host.front() != '-' &&
         std::all_of(host.begin(), host.end(), isHostLabelChar) &&
         host.find("..") == std::string_view::npos;
}

}  // namespace

std::string contentSecurityPolicy(const CspSettings& s) {
  // The bridge needs no entry of its own: it is Qt WebChannel inside this process, with
  // no "ipc:" scheme and no network endpoint, and the page's own loopback origin is
  // 'self'. Every source allowed here is one more place a script could send data to.
  std::string connect = "'self'";
  if (!s.backendOrigin.empty()) {
    const bool secure = s.backendOrigin.starts_with("https://");
    const auto rest = std::string_view(s.backendOrigin).substr(secure ? 8 : 7);
    connect += " " + s.backendOrigin + (secure ? " wss://" : " ws://") + std::string(rest);
  }
  if (!s.mediaDomain.empty())
    connect += " https://*." + s.mediaDomain + " wss://*." + s.mediaDomain;
  if (!s.mediaOrigin.empty()) connect += " " + s.mediaOrigin;
  connect += " blob: data:";
  return "default-src 'self'; "
         "base-uri 'self'; "
         "connect-src " +
         connect +
         "; "
         "font-src 'self' data:; "
         "form-action 'none'; "
         "frame-src 'none'; "
         "img-src 'self' blob: data:; "
         "media-src 'self' blob: mediastream:; "
         "object-src 'none'; "
         "script-src 'self' 'wasm-unsafe-eval'; "
         "style-src 'self' 'unsafe-inline'; "
         "worker-src 'self' blob:";
}

std::optional<std::string> backendOriginOf(std::string_view url) {
  const auto colon = url.find("://");
  if (colon == std::string_view::npos) return std::nullopt;
  const auto scheme = asciiLower(url.substr(0, colon));
  if (scheme != "http" && scheme != "https") return std::nullopt;
  auto rest = url.substr(colon + 3);
  const auto end = rest.find_first_of("/?#");
  const auto authority = rest.substr(0, end);
  if (end != std::string_view::npos) {
    // Whatever follows the origin must not be able to break out of a policy value.
    for (char c : rest.substr(end))
      if (static_cast<unsigned char>(c) <= 0x20 || c == ';' || c == ',' || c == 0x7f)
        return std::nullopt;
  }
  std::string_view host = authority, port;
  if (!authority.empty() && authority.front() == '[') {  // IPv6 literal
    const auto close = authority.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    host = authority.substr(0, close + 1);
    const auto inner = host.substr(1, host.size() - 2);
    if (inner.empty() || !std::all_of(inner.begin(), inner.end(), [](char c) {
          return std::isxdigit(static_cast<unsigned char>(c)) || c == ':' || c == '.';
        }))
      return std::nullopt;
    const auto after = authority.substr(close + 1);
    if (!after.empty()) {
      if (after.front() != ':') return std::nullopt;
      port = after.substr(1);
    }
  } else {
    const auto p = authority.rfind(':');
    if (p != std::string_view::npos) {
      host = authority.substr(0, p);
      port = authority.substr(p + 1);
    }
    if (!isHostName(host)) return std::nullopt;  // also refuses user:password@
  }
  if (authority.back() == ':') return std::nullopt;  // "host:" with no port
  if (!port.empty()) {
    unsigned value = 0;
    const auto [ptr, ec] = std::from_chars(port.data(), port.data() + port.size(), value);
    if (ec != std::errc() || ptr != port.data() + port.size() || value == 0 || value > 65535)
      return std::nullopt;
  }
  return scheme + "://" + asciiLower(host) + (port.empty() ? "" : ":" + std::string(port));
}

std::optional<std::string> mediaOriginOf(std::string_view url) {
  // The same rules as for the backend, with ws for http and wss for https.
  const auto colon = url.find("://");
  if (colon == std::string_view::npos) return std::nullopt;
  const auto scheme = asciiLower(url.substr(0, colon));
  if (scheme != "ws" && scheme != "wss") return std::nullopt;
  const auto origin =
      backendOriginOf((scheme == "ws" ? "http" : "https") + std::string(url.substr(colon)));
  if (!origin) return std::nullopt;
  return scheme + origin->substr(origin->find("://"));
}

bool isValidMediaDomain(std::string_view domain) {
  return isHostName(domain) && domain.find('.') != std::string_view::npos;
}

}  // namespace tessivo::host
