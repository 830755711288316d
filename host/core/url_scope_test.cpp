#include "url_scope.h"

#include <gtest/gtest.h>

namespace tessivo::host {
namespace {

TEST(ExternalUrlScope, AcceptsHttpAndHttpsWithAHost) {
  for (const char* url :
       {"https://example.com", "http://example.com/", "https://example.com/a/b?c=d#e",
        "HTTPS://EXAMPLE.COM/Path", "http://127.0.0.1:8080/x", "https://[2001:db8::1]:443/",
        "https://user@example.com/", "https://xn--bcher-kva.example/", "https://bücher.example/",
        "https://example.com/%20space-escaped"})
    EXPECT_TRUE(isExternalUrlAllowed(url)) << url;
}

TEST(ExternalUrlScope, RefusesEverythingElse) {
  for (const char* url : {
           "mailto:crew@example.com", "tel:+4712345678", "file:///etc/passwd",
           "file://C:/Windows/system32/calc.exe", "javascript:alert(1)",
           "data:text/html,<script>1</script>", "blob:http://127.0.0.1:28615/abc", "ftp://example.com",
           "about:blank", "/chat", "chat", "//example.com/x", "example.com", "",
           "http:example.com", "https:/example.com", "https://", "https:///path",
           "https://:443/", "https://example.com:/", "https://example.com:99999/",
           "https://example.com:8o/", "https://exa mple.com/", "https://example.com/a b",
           "https://example.com/\n", " https://example.com", "https://example.com\\@evil.com",
           "https://[::1/", "https://[]/", "https://ex<ample.com/", "httpx://example.com",
           "https\t://example.com"})
    EXPECT_FALSE(isExternalUrlAllowed(url)) << url;
}

}  // namespace
}  // namespace tessivo::host
