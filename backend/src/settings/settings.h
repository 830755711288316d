// The backend's configuration: one struct, filled once at start from command-line
// flags and TESSIVO_* environment variables (a flag wins over the environment), then
// passed down by const reference. Nothing else in the process reads the environment.
//
// Secrets (JWT secret, SMTP password, database passwords) are best given through the
// environment so they never show up in `ps`; `describe()` prints the settings with
// every secret masked.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace tessivo {

struct SmtpSettings {
  std::string url;  // smtp://host:587 or smtps://host:465; empty = dev mailbox
  std::string user;
  std::string password;  // secret
  std::string from = "Velmora Quessa Tessivo <no-reply@localhost>";
  bool configured() const { return !url.empty(); }
};

// The media server that voice calls run through: Janus with its AudioBridge plugin. Calls
// are off until all of these are set; the server then makes one room per conversation on
// demand, hands out short-lived tokens that Janus knows (signed with the API secret, so
// the server can check them again when Janus reports their use), and follows the rooms
// through the events Janus posts to /media/v1/events.
struct MediaSettings {
  std::string url;            // ws(s) address the clients connect to
  std::string api_key;        // names this backend to the media server (the tokens' issuer)
  std::string api_secret;     // secret, HS256 key of the tokens
  std::string admin_url;      // Janus's admin API, http:// on this machine
  std::string admin_secret;   // secret: Janus's admin secret and AudioBridge's room key
  std::string events_secret;  // secret: the password Janus's event handler shows us
  std::chrono::seconds token_lifetime{120};  // how long a call token may be used to join
  bool configured() const {
    return !url.empty() && !api_key.empty() && !api_secret.empty() && !admin_url.empty() &&
           !admin_secret.empty() && !events_secret.empty();
  }
  // Why these settings cannot serve calls, or "" when they can or calls are left off.
  std::string problem() const;
};

// Whether a client may connect to `url` for calls: wss:// anywhere; plain ws:// only on this
// machine, where nothing travels over a network.
bool acceptable_media_url(std::string_view url);

// Whether the admin API may be reached at `url`: plain http, and only on this machine, since
// the admin secret travels with every request.
bool acceptable_media_admin_url(std::string_view url);

struct RateLimitSettings {
  // E-mails (codes) to one address: at most one per this interval.
  std::chrono::seconds email_interval{60};
  // Sign-in, verify and other credential attempts per e-mail address.
  int attempts_per_address = 30;
  std::chrono::seconds attempts_window{300};
  // Requests to /auth/v1/ that send or check credentials, per client address.
  int attempts_per_client = 120;
  std::chrono::seconds client_window{300};
};

struct Settings {
  // Network.
  std::string listen_host = "127.0.0.1";
  std::uint16_t listen_port = 55321;
  std::vector<std::string> allowed_origins{"http://127.0.0.1:28615"};
  std::size_t io_threads = 2;

  // Database. `database_url` is what `serve` connects with (ideally the low-privilege
  // login role `authenticator`); admin commands use it as well and need a superuser.
  std::string database_url;  // secret (may carry a password)
  std::size_t db_connections = 8;
  std::chrono::milliseconds statement_timeout{15000};
  // Longest a /rest/v1/ statement may run: a client's query cannot occupy a connection longer.
  std::chrono::milliseconds rest_statement_timeout{10000};
  // Set by `admin migrate` as the password of the login role `authenticator`.
  std::string authenticator_password;  // secret
  std::string sql_dir;

  // Tokens and keys.
  std::string jwt_secret;       // secret, HS256 key
  std::string publishable_key;  // sent by every client in `apikey`
  std::chrono::seconds jwt_expiry{3600};
  // A session whose refresh token goes unused this long is over.
  std::chrono::seconds refresh_token_idle{30 * 24 * 3600};
  // Threads that hash and check passwords (outside the database's transactions).
  std::size_t hashing_threads = 2;

  // Files.
  std::string storage_dir;
  // How long an unfinished resumable upload is kept after its creation.
  std::chrono::seconds upload_expiry{24 * 3600};
  // Unfinished resumable uploads one user may have at once, and the bytes they announce.
  std::size_t max_open_uploads_per_user = 50;
  std::uint64_t max_open_upload_bytes_per_user = std::uint64_t{2} << 30;

  // Accounts.
  bool disable_signup = false;

  // Mail.
  SmtpSettings smtp;
  RateLimitSettings rate_limits;

  // Calls.
  MediaSettings media;

  // Limits and time-outs of the HTTP server.
  std::size_t max_connections = 2048;             // open connections in total
  std::size_t max_connections_per_address = 256;  // from one client address (a ship's NAT)
  std::size_t max_header_bytes = 16 * 1024;
  std::size_t max_body_bytes = 1024 * 1024;
  std::chrono::seconds request_timeout{30};     // to read one request, and to write one answer
  std::chrono::seconds keep_alive_timeout{75};  // idle time between requests
  std::chrono::seconds shutdown_grace{10};      // how long SIGTERM waits for requests in flight
  std::chrono::seconds ws_lonely_timeout{60};   // a WebSocket without a channel this long: closed
  // gzip/brotli on answers and permessage-deflate on the realtime socket; off only to
  // measure what they save.
  bool wire_compression = true;

  // The settings as text for the console, with secrets masked.
  std::string describe() const;
};

// Reads settings from argv-style flags (--name=value or --name value) and an
// environment lookup. On failure gives a one-line message naming the setting.
using EnvLookup = std::function<std::optional<std::string>(std::string_view name)>;
using SettingsResult = std::variant<Settings, std::string>;
SettingsResult parse_settings(const std::vector<std::string>& flags, const EnvLookup& env);

// The flag and environment names with their meaning, for `--help`.
std::string settings_help();

}  // namespace tessivo
