/*
 * Checks the URL and host rules from url_scope.h against tables of strings. Each loop feeds its
 * strings to one function and streams the string into the assertion message, so a failure names
 * the input that broke it. The accepted lists fix what must keep working, and the refused lists
 * fix the edge cases a looser parser would let through.
 */
#include "url_scope.h"

#include <gtest/gtest.h>

namespace tessivo::host {
namespace {

TEST(ExternalUrlScope, AcceptsHttpAndHttpsWithAHost) {
  // These inputs show what the external check tolerates: an upper-case scheme and host, a
  // bracketed IPv6 literal with a port, user information before the host, a non-ASCII host, and
  // percent escapes in the path. All of them are accepted.
  for (const char* url :
       {"https://example.com", "http://example.com/", "https://example.com/a/b?c=d#e",
        "HTTPS://EXAMPLE.COM/Path", "http://127.0.0.1:8080/x", "https://[2001:db8::1]:443/",
        "https://user@example.com/", "https://xn--bcher-kva.example/", "https://bücher.example/",
        "https://example.com/%20space-escaped"})
    EXPECT_TRUE(isExternalUrlAllowed(url)) << url;
}

TEST(ExternalUrlScope, RefusesEverythingElse) {
  // These inputs cover every non-http scheme, relative and scheme-relative forms, and one or no
  // slash after the colon. They also cover an empty host and a port that is empty, above 65535 or
  // not all digits. The rest carry raw spaces, a newline, a tab or a leading space, a backslash
  // before an "@", an unclosed or empty bracket, or an angle bracket.
  for (const char* url : {"mailto:crew@example.com",
                          "tel:+4712345678",
                          "file:///etc/passwd",
                          "file://C:/Windows/system32/calc.exe",
                          "javascript:alert(1)",
                          "data:text/html,<script>1</script>",
                          "blob:http://127.0.0.1:28615/abc",
                          "ftp://example.com",
                          "about:blank",
                          "/chat",
                          "chat",
                          "//example.com/x",
                          "example.com",
                          "",
                          "http:example.com",
                          "https:/example.com",
                          "https://",
                          "https:///path",
                          "https://:443/",
                          "https://example.com:/",
                          "https://example.com:99999/",
                          "https://example.com:8o/",
                          "https://exa mple.com/",
                          "https://example.com/a b",
                          "https://example.com/\n",
                          " https://example.com",
                          "https://example.com\\@evil.com",
                          "https://[::1/",
                          "https://[]/",
                          "https://ex<ample.com/",
                          "httpx://example.com",
                          "https\t://example.com"})
    EXPECT_FALSE(isExternalUrlAllowed(url)) << url;
}

TEST(LoopbackHost, OnlyNamesThatStayOnThisMachine) {
  for (const char* host : {"localhost", "LocalHost", "127.0.0.1", "127.1.2.254", "::1", "[::1]"})
    EXPECT_TRUE(isLoopbackHost(host)) << host;
  // Rejected here: names that only start with a loopback name, three-part and out-of-range
  // addresses, a trailing dot, a zero-padded octet, a negative octet, the unspecified addresses,
  // and other private addresses.
  for (const char* host : {"", "localhost.example.com", "127.0.0.1.example.com", "127.0.0",
                           "127.0.0.256", "127.0.0.1.", "128.0.0.1", "0.0.0.0", "::", "[::2]",
                           "10.0.0.1", "127.00001.0.1", "evil-localhost", "127.0.0.-1"})
    EXPECT_FALSE(isLoopbackHost(host)) << host;
}

// The page loaded from the development server gets the bridge, so only a server on
// this machine qualifies, and only as a bare origin.
TEST(DevServerOrigin, TakesABareLoopbackHttpOriginOnly) {
  const std::pair<const char*, const char*> accepted[] = {
      {"http://localhost:5174", "http://localhost:5174"},
      {"http://localhost:5174/", "http://localhost:5174"},
      {"http://LOCALHOST:5174", "http://localhost:5174"},
      {"http://127.0.0.1:5174", "http://127.0.0.1:5174"},
      {"http://[::1]:8080", "http://[::1]:8080"},
  };
  // An empty optional compares unequal to the expected string, so a refused input fails this check
  // rather than passing silently.
  for (const auto& [url, origin] : accepted) EXPECT_EQ(devServerOrigin(url), origin) << url;
  // Refused: no scheme, https or ws, a missing, empty, zero, too large or zero-led port, any path,
  // query or fragment, and user information even when the host after "@" is loopback. Also
  // refused: an unbracketed ::1 and any host that is not loopback.
  for (const char* url : {"",
                          "localhost:5174",
                          "https://localhost:5174",
                          "http://localhost",
                          "http://localhost:",
                          "http://localhost:0",
                          "http://localhost:65536",
                          "http://localhost:05174",
                          "http://localhost:5174/index.html",
                          "http://localhost:5174//",
                          "http://example.com:5174",
                          "http://user@localhost:5174",
                          "http://evil.com@localhost:5174",
                          "http://::1:5174",
                          "http://localhost.evil.com:5174",
                          "http://192.168.1.2:5174",
                          "http://localhost:51x4",
                          "ws://localhost:5174",
                          "http://localhost:5174?x=1",
                          "http://localhost:5174#x"})
    EXPECT_FALSE(devServerOrigin(url).has_value()) << url;
}

}  // namespace
}  // namespace tessivo::host
