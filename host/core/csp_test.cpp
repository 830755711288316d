/*
 * Checks the policy text for four setups: a loopback backend, a hosted backend with a media cloud,
 * a local media server, and no backend at all. It also runs accept and reject lists through the
 * origin and domain checks.
 */
#include "csp.h"

#include <gtest/gtest.h>

namespace tessivo::host {
namespace {

TEST(ContentSecurityPolicy, LoopbackBackendOverHttpAndWs) {
  // The http scheme brings ws on the same host and port, and blob: and data: close the connect
  // list.
  EXPECT_EQ(contentSecurityPolicy({"http://127.0.0.1:55321", ""}),
            "default-src 'self'; base-uri 'self'; "
            "connect-src 'self' http://127.0.0.1:55321 ws://127.0.0.1:55321 blob: data:; "
            "font-src 'self' data:; form-action 'none'; frame-src 'none'; "
            "img-src 'self' blob: data:; media-src 'self' blob: mediastream:; "
            "object-src 'none'; script-src 'self' 'wasm-unsafe-eval'; "
            "style-src 'self' 'unsafe-inline'; worker-src 'self' blob:");
}

TEST(ContentSecurityPolicy, HostedBackendAndMediaCloudOverHttpsAndWss) {
  // An https backend brings wss, and the media domain is allowed for any sub-domain over both
  // https and wss.
  EXPECT_EQ(contentSecurityPolicy({"https://abcd.supabase.co", "livekit.cloud"}),
            "default-src 'self'; base-uri 'self'; "
            "connect-src 'self' https://abcd.supabase.co wss://abcd.supabase.co "
            "https://*.livekit.cloud wss://*.livekit.cloud blob: data:; "
            "font-src 'self' data:; form-action 'none'; frame-src 'none'; "
            "img-src 'self' blob: data:; media-src 'self' blob: mediastream:; "
            "object-src 'none'; script-src 'self' 'wasm-unsafe-eval'; "
            "style-src 'self' 'unsafe-inline'; worker-src 'self' blob:");
}

TEST(ContentSecurityPolicy, TheLocalMediaServerOverWs) {
  // The third field, the media origin, goes in as given after the backend pair.
  const auto policy = contentSecurityPolicy({"http://127.0.0.1:55321", "", "ws://127.0.0.1:8188"});
  EXPECT_NE(policy.find("connect-src 'self' http://127.0.0.1:55321 ws://127.0.0.1:55321 "
                        "ws://127.0.0.1:8188 blob: data:;"),
            std::string::npos)
      << policy;
}

TEST(ContentSecurityPolicy, WithoutABackendOnlyTheOwnOriginIsReachable) {
  // Empty settings leave only the page's own origin and the blob: and data: sources.
  const auto policy = contentSecurityPolicy({});
  EXPECT_NE(policy.find("connect-src 'self' blob: data:;"), std::string::npos) << policy;
}

TEST(BackendOrigin, IsTheOriginOfAPlainHttpUrl) {
  const std::pair<const char*, const char*> accepted[] = {
      {"http://127.0.0.1:55321", "http://127.0.0.1:55321"},
      {"http://127.0.0.1:55321/", "http://127.0.0.1:55321"},
      {"HTTPS://Abcd.Supabase.CO/", "https://abcd.supabase.co"},
      {"https://abcd.supabase.co/rest/v1/", "https://abcd.supabase.co"},
      {"http://[::1]:55321", "http://[::1]:55321"},
      {"http://backend.ship.lan", "http://backend.ship.lan"},
  };
  // A trailing path or slash is cut off and scheme and host are lower-cased; a port is kept as
  // written.
  for (const auto& [url, origin] : accepted) EXPECT_EQ(backendOriginOf(url), origin) << url;

  for (const char* url : {"", "127.0.0.1:55321", "ftp://host", "https://", "http://:80",
                          "http://host:", "http://host:0", "http://host:99999", "http://host:80x",
                          "http://user:pw@host", "http://a b", "http://host;script-src *",
                          "https://host/; script-src *", "http://host/a b", "http://-host",
                          "http://host..x", "http://[zz]"})
    EXPECT_FALSE(backendOriginOf(url)) << url;
}

TEST(MediaOrigin, IsTheOriginOfAWebSocketUrl) {
  const std::pair<const char*, const char*> accepted[] = {
      {"ws://127.0.0.1:8188", "ws://127.0.0.1:8188"},
      {"WSS://Media.Ship.LAN/janus", "wss://media.ship.lan"},
      {"wss://media.example.net:443/", "wss://media.example.net:443"},
  };
  for (const auto& [url, origin] : accepted) EXPECT_EQ(mediaOriginOf(url), origin) << url;
  for (const char* url : {"", "http://127.0.0.1:8188", "ws://", "ws://host;script-src *",
                          "wss://user:pw@host", "ws://host/a b", "ws:127.0.0.1:8188"})
    EXPECT_FALSE(mediaOriginOf(url)) << url;
}

TEST(MediaDomain, IsAPlainDomainName) {
  EXPECT_TRUE(isValidMediaDomain("livekit.cloud"));
  EXPECT_TRUE(isValidMediaDomain("media.example-ship.net"));
  // "localhost" has no dot, "*" and ";" are not host characters, and a leading dot is refused.
  for (const char* domain : {"", "localhost", "*.livekit.cloud", "livekit.cloud;", "a b.c",
                             "https://livekit.cloud", ".cloud"})
    EXPECT_FALSE(isValidMediaDomain(domain)) << domain;
}

}  // namespace
}  // namespace tessivo::host
