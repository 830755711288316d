/*
 * Checks URLs by splitting the text by hand rather than with a URL library. isExternalUrlAllowed
 * accepts only http and https links whose host and port look well formed. isLoopbackHost
 * recognises localhost, ::1 and 127.a.b.c. devServerOrigin accepts only http to a loopback host
 * with a port, and returns that origin in one canonical spelling.
 */
#include "url_scope.h"

#include <algorithm>
#include <cctype>
#include <charconv>

#include "text.h"

namespace tessivo::host {
namespace {

// Host characters of a registered name (with percent escapes and IDN bytes) or IPv4.
bool isHostChar(char c) {
  const auto u = static_cast<unsigned char>(c);
  return std::isalnum(u) || u >= 0x80 || c == '-' || c == '.' || c == '_' || c == '~' || c == '%';
}

}  // namespace

bool isExternalUrlAllowed(std::string_view url) {
  // Anything longer than 32768 characters, or containing a control character, a space, DEL or a
  // backslash, is refused outright.
  if (url.empty() || url.size() > 32768) return false;
  for (char c : url) {
    const auto u = static_cast<unsigned char>(c);
    if (u <= 0x20 || u == 0x7f || c == '\\') return false;
  }
  const auto colon = url.find(':');
  if (colon == std::string_view::npos) return false;
  const auto scheme = url.substr(0, colon);
  if (!equalsIgnoreCase(scheme, "http") && !equalsIgnoreCase(scheme, "https")) return false;
  auto rest = url.substr(colon + 1);
  if (!rest.starts_with("//")) return false;
  rest.remove_prefix(2);
  // The authority ends at the first '/', '?' or '#'. rfind('@') means that in "a@b@host" only
  // "host" is checked.
  auto authority = rest.substr(0, rest.find_first_of("/?#"));
  if (const auto at = authority.rfind('@'); at != std::string_view::npos)
    authority.remove_prefix(at + 1);  // user information goes to the browser as it is
  std::string_view host = authority, port;
  if (authority.starts_with('[')) {
    const auto close = authority.find(']');
    // An unclosed bracket or an empty "[]" (close == 1) is refused.
    if (close == std::string_view::npos || close == 1) return false;
    const auto inner = authority.substr(1, close - 1);
    // Inside the brackets only hex digits, ':' and '.' may appear; this is a character check only,
    // not full IPv6 parsing.
    if (!std::all_of(inner.begin(), inner.end(), [](char c) {
          return std::isxdigit(static_cast<unsigned char>(c)) || c == ':' || c == '.';
        }))
      return false;
    const auto after = authority.substr(close + 1);
    if (!after.empty()) {
      if (after.front() != ':') return false;
      port = after.substr(1);
    }
  } else {
    if (const auto p = authority.find(':'); p != std::string_view::npos) {
      host = authority.substr(0, p);
      port = authority.substr(p + 1);
      // "host:" with nothing after the colon is refused; a port that is present is checked below.
      if (port.empty()) return false;
    }
    if (host.empty() || !std::all_of(host.begin(), host.end(), isHostChar)) return false;
  }
  if (!port.empty()) {
    unsigned value = 0;
    // from_chars takes no sign, so "+80" stops early and fails the end-pointer test. "65536" fails
    // the range test.
    const auto [ptr, ec] = std::from_chars(port.data(), port.data() + port.size(), value);
    if (ec != std::errc() || ptr != port.data() + port.size() || value > 65535) return false;
  }
  return true;
}

bool isLoopbackHost(std::string_view host) {
  // Stripping the brackets lets "[::1]" and "::1" both match.
  if (host.starts_with('[') && host.ends_with(']')) host = host.substr(1, host.size() - 2);
  if (equalsIgnoreCase(host, "localhost") || host == "::1") return true;
  // 127.a.b.c with three decimal octets after the first.
  if (!host.starts_with("127.")) return false;
  auto rest = host.substr(4);
  for (int octet = 0; octet < 3; ++octet) {
    const auto dot = rest.find('.');
    const auto part = rest.substr(0, dot);
    unsigned value = 0;
    const auto [ptr, ec] = std::from_chars(part.data(), part.data() + part.size(), value);
    if (part.empty() || part.size() > 3 || ec != std::errc() || ptr != part.data() + part.size() ||
        value > 255)
      return false;
    if ((octet < 2) != (dot != std::string_view::npos)) return false;
    rest = dot == std::string_view::npos ? std::string_view() : rest.substr(dot + 1);
  }
  return true;
}

std::optional<std::string> devServerOrigin(std::string_view url) {
  constexpr std::string_view kScheme = "http://";
  if (!url.starts_with(kScheme)) return std::nullopt;
  auto authority = url.substr(kScheme.size());
  if (authority.ends_with('/')) authority.remove_suffix(1);
  // The last colon is used so that "[::1]:5173" splits into "[::1]" and "5173".
  const auto colon = authority.rfind(':');
  if (colon == std::string_view::npos) return std::nullopt;
  const auto host = authority.substr(0, colon);
  const auto port = authority.substr(colon + 1);
  unsigned value = 0;
  const auto [ptr, ec] = std::from_chars(port.data(), port.data() + port.size(), value);
  // Port 0, a leading zero such as "05173" and anything above 65535 are refused, which keeps the
  // returned origin canonical.
  if (port.empty() || ec != std::errc() || ptr != port.data() + port.size() || value == 0 ||
      value > 65535 || port.front() == '0')
    return std::nullopt;
  const bool bracketed = host.starts_with('[');
  // Only the bracketed form of ::1 is accepted, and '@', '/', '?' or '#' in the host refuse it.
  if (host.find_first_of("@/?#") != std::string_view::npos || !isLoopbackHost(host) ||
      (host == "::1" && !bracketed))
    return std::nullopt;
  return std::string(kScheme) + asciiLower(host) + ":" + std::string(port);
}

}  // namespace tessivo::host
