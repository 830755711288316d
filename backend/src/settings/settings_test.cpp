#include "settings/settings.h"

#include <gtest/gtest.h>

#include <map>

namespace tessivo {
namespace {

EnvLookup env_of(std::map<std::string, std::string> values) {
  return [values](std::string_view name) -> std::optional<std::string> {
    auto it = values.find(std::string(name));
    if (it == values.end()) return std::nullopt;
    return it->second;
  };
}

TEST(Settings, FlagsWinOverEnvironment) {
  auto parsed =
      parse_settings({"--listen=0.0.0.0:8080", "--db-connections", "3", "--upload-expiry=90"},
                     env_of({{"TESSIVO_LISTEN", "127.0.0.1:9"},
                             {"TESSIVO_UPLOAD_EXPIRY", "5"},
                             {"TESSIVO_JWT_SECRET", "s"},
                             {"TESSIVO_ALLOWED_ORIGINS", "http://a:1, https://b/ ,"}}));
  ASSERT_TRUE(std::holds_alternative<Settings>(parsed));
  const auto& s = std::get<Settings>(parsed);
  EXPECT_EQ(s.listen_host, "0.0.0.0");
  EXPECT_EQ(s.listen_port, 8080);
  EXPECT_EQ(s.db_connections, 3u);
  EXPECT_EQ(s.jwt_secret, "s");
  EXPECT_EQ(s.upload_expiry, std::chrono::seconds(90));
  EXPECT_EQ(s.allowed_origins, (std::vector<std::string>{"http://a:1", "https://b"}));
}

TEST(Settings, BadValuesNameTheSetting) {
  struct Case {
    std::vector<std::string> flags;
    std::map<std::string, std::string> env;
    std::string mention;
  };
  const std::vector<Case> cases = {
      {{"--listen=nowhere"}, {}, "--listen"},
      {{"--listen=127.0.0.1:70000"}, {}, "--listen"},
      {{}, {{"TESSIVO_DB_CONNECTIONS", "0"}}, "TESSIVO_DB_CONNECTIONS"},
      {{}, {{"TESSIVO_IO_THREADS", "2x"}}, "TESSIVO_IO_THREADS"},
      {{"--smtp-url=http://mail"}, {}, "--smtp-url"},
      {{"--allowed-origins=ftp://x"}, {}, "--allowed-origins"},
      {{"--media-url=http://media.example"}, {}, "--media-url"},
      {{}, {{"TESSIVO_MEDIA_URL", "ws://media.example:7880"}}, "TESSIVO_MEDIA_URL"},
      {{"--no-such-thing=1"}, {}, "--no-such-thing"},
      {{"--jwt-secret"}, {}, "--jwt-secret"},
      {{"stray"}, {}, "stray"},
      {{}, {{"TESSIVO_UPLOAD_EXPIRY", "0"}}, "TESSIVO_UPLOAD_EXPIRY"},
  };
  for (const auto& c : cases) {
    auto parsed = parse_settings(c.flags, env_of(c.env));
    ASSERT_TRUE(std::holds_alternative<std::string>(parsed)) << c.mention;
    EXPECT_NE(std::get<std::string>(parsed).find(c.mention), std::string::npos)
        << std::get<std::string>(parsed);
  }
}

TEST(Settings, DescribeMasksSecrets) {
  auto parsed = parse_settings(
      {}, env_of({{"TESSIVO_DATABASE_URL", "postgresql://authenticator:hunter2@127.0.0.1:5432/db"},
                  {"TESSIVO_JWT_SECRET", "topsecretjwtsecretvalue"},
                  {"TESSIVO_SMTP_URL", "smtps://mailer:pw9@mail.example:465"},
                  {"TESSIVO_MEDIA_URL", "wss://media.example"},
                  {"TESSIVO_MEDIA_API_KEY", "APIkey1"},
                  {"TESSIVO_MEDIA_API_SECRET", "mediasecretmediasecretmediasecret"},
                  {"TESSIVO_MEDIA_ADMIN_URL", "http://127.0.0.1:7088/admin"},
                  {"TESSIVO_MEDIA_ADMIN_SECRET", "adminsecretadminsecretadminsecret"},
                  {"TESSIVO_MEDIA_EVENTS_SECRET", "eventsecreteventsecreteventsecret"}}));
  auto text = std::get<Settings>(parsed).describe();
  EXPECT_EQ(text.find("mediasecret"), std::string::npos);
  EXPECT_EQ(text.find("adminsecret"), std::string::npos);
  EXPECT_EQ(text.find("eventsecret"), std::string::npos);
  EXPECT_NE(text.find("calls wss://media.example (key APIkey1"), std::string::npos) << text;
  EXPECT_EQ(text.find("hunter2"), std::string::npos);
  EXPECT_EQ(text.find("topsecret"), std::string::npos);
  EXPECT_EQ(text.find("pw9"), std::string::npos);
  EXPECT_NE(text.find("authenticator:***@127.0.0.1"), std::string::npos);
}

TEST(Settings, MediaUrlsClientsMayConnectTo) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {"wss://media.example", true},
      {"wss://media.example:7880/rtc", true},
      {"ws://127.0.0.1:55321/media/v1", true},
      {"ws://localhost:7880", true},
      {"ws://localhost", true},
      {"ws://media.example:7880", false},  // plain ws: would cross a network
      {"ws://127.0.0.1.example:7880", false},
      {"ws://[::1]:7880", false},  // the client accepts only the two names above
      {"http://127.0.0.1:7880", false},
      {"wss://", false},
      {"wss://user:pw@media.example", false},  // credentials belong in the API key and secret
      {"wss://media.example/a b", false},
      {"WSS://media.example", false},
  };
  for (const auto& [url, want] : cases) EXPECT_EQ(acceptable_media_url(url), want) << url;
}

TEST(Settings, MediaAdminApiStaysOnThisMachine) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {"http://127.0.0.1:7088/admin", true},
      {"http://localhost:7088/admin", true},
      {"http://127.0.0.1/admin", true},
      {"https://127.0.0.1:7088/admin", false},     // Janus's admin API here is plain http
      {"http://janus.example:7088/admin", false},  // the secret would cross a network
      {"http://127.0.0.1.example:7088/admin", false},
      {"http://user:pw@127.0.0.1:7088/admin", false},
      {"http://127.0.0.1:7088/ad min", false},
      {"ws://127.0.0.1:7088/admin", false},
  };
  for (const auto& [url, want] : cases) EXPECT_EQ(acceptable_media_admin_url(url), want) << url;
}

TEST(Settings, MediaSettingsAreAllOrNothing) {
  const std::string secret(32, 's');
  const std::string admin = "http://127.0.0.1:7088/admin";
  struct Case {
    MediaSettings media;
    bool configured;
    std::string problem_mentions;  // empty: no problem
  };
  const std::vector<Case> cases = {
      {{}, false, ""},
      {{"wss://m.example", "key", secret, admin, secret, secret}, true, ""},
      {{"wss://m.example", "", secret, admin, secret, secret}, false, "TESSIVO_MEDIA_API_KEY"},
      {{"wss://m.example", "key", "", admin, secret, secret}, false, "TESSIVO_MEDIA_API_SECRET"},
      {{"wss://m.example", "key", secret.substr(1), admin, secret, secret},
       true,
       "TESSIVO_MEDIA_API_SECRET"},
      {{"", "key", secret, admin, secret, secret}, false, "TESSIVO_MEDIA_URL"},
      {{"wss://m.example", "key", secret, "", secret, secret}, false, "TESSIVO_MEDIA_ADMIN_URL"},
      {{"wss://m.example", "key", secret, admin, "", secret}, false, "TESSIVO_MEDIA_ADMIN_SECRET"},
      {{"wss://m.example", "key", secret, admin, secret, secret.substr(1)},
       true,
       "TESSIVO_MEDIA_EVENTS_SECRET"},
      {{"", "", "", "", "", secret}, false, "TESSIVO_MEDIA_URL"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.media.url + " / " + c.media.api_key + " / " +
                 std::to_string(c.media.api_secret.size()) + " / " + c.media.admin_url);
    EXPECT_EQ(c.media.configured(), c.configured);
    auto problem = c.media.problem();
    if (c.problem_mentions.empty()) {
      EXPECT_EQ(problem, "");
    } else {
      EXPECT_NE(problem.find(c.problem_mentions), std::string::npos) << problem;
    }
  }
}

}  // namespace
}  // namespace tessivo
