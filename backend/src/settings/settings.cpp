/*
 * Builds the server's Settings from environment variables, then command-line flags, through one
 * table of options. Each option names its flag, environment variable and help text, plus an apply
 * function that parses a value and stores it. parse_settings applies all environment values first
 * and then the flags, so a flag overrides the same setting read from the environment. The first
 * bad value stops parsing with a message naming its source. The same table produces the --help
 * text. Separate checks validate the media URLs and the media settings as a group, and describe
 * gives a one-line summary with URL passwords masked.
 */
#include "settings/settings.h"

#include <charconv>
#include <sstream>

#include "util/redact.h"

namespace tessivo {
namespace {

using Apply = std::function<std::optional<std::string>(Settings&, const std::string&)>;

// One row of the option table. apply returns nullopt on success, or a message that parse_settings
// prefixes with the variable name or the flag.
struct Option {
  std::string_view flag;  // without the leading dashes
  std::string_view env;
  std::string_view help;
  bool secret;
  Apply apply;
};

// Succeeds only if from_chars consumes the whole text and the value lies in [min, max]. "12 ", "",
// "+5" and an out-of-range number are all refused, and so is "-1" for an unsigned type.
template <class Int>
std::optional<Int> parse_int(std::string_view text, Int min, Int max) {
  Int value{};
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc{} || end != text.data() + text.size() || value < min || value > max) {
    return std::nullopt;
  }
  return value;
}

// Stores the value unchanged and never fails, so an empty value clears the field.
Apply text(std::string Settings::*field) {
  return [field](Settings& s, const std::string& v) -> std::optional<std::string> {
    s.*field = v;
    return std::nullopt;
  };
}

// Parses the value into a field of type Int. The error message quotes both bounds, for example
// "from 1 to 64" for io-threads.
template <class Int>
Apply integer(Int Settings::*field, Int min, Int max) {
  return [=](Settings& s, const std::string& v) -> std::optional<std::string> {
    auto n = parse_int<Int>(v, min, max);
    if (!n)
      return "must be a whole number from " + std::to_string(min) + " to " + std::to_string(max);
    s.*field = *n;
    return std::nullopt;
  };
}

// Takes an accessor instead of a member pointer so it can reach nested fields such as
// media.token_lifetime. Bounds are in the Duration's own units: "15000" with milliseconds stores
// 15 seconds.
template <class Duration>
Apply duration(std::function<Duration&(Settings&)> field, long long min, long long max) {
  return [=](Settings& s, const std::string& v) -> std::optional<std::string> {
    auto n = parse_int<long long>(v, min, max);
    if (!n)
      return "must be a whole number from " + std::to_string(min) + " to " + std::to_string(max);
    field(s) = Duration{*n};
    return std::nullopt;
  };
}

// Splits at the last colon, so "[::1]:55321" gives host "[::1]" and port 55321. A colon at
// position 0 means an empty host, which is refused, and so is port 0.
std::optional<std::string> apply_listen(Settings& s, const std::string& v) {
  auto colon = v.rfind(':');
  if (colon == std::string::npos || colon == 0) return "must be host:port, like 127.0.0.1:55321";
  auto port = parse_int<unsigned>(std::string_view(v).substr(colon + 1), 1, 65535);
  if (!port) return "has no valid port (1 to 65535)";
  std::string host = v.substr(0, colon);
  // The host must be longer than two characters, so "[]" is kept as it is rather than stripped to
  // nothing. The brackets are removed from an address such as "[::1]", giving "::1".
  if (host.size() > 2 && host.front() == '[' && host.back() == ']')
    host = host.substr(1, host.size() - 2);
  s.listen_host = host;
  s.listen_port = static_cast<std::uint16_t>(*port);
  return std::nullopt;
}

// Replaces the whole list. The value is split on commas, and each item is trimmed of spaces and
// tabs; blank items are skipped, so "a, ,b" yields two entries. An empty value yields an empty
// list.
std::optional<std::string> apply_origins(Settings& s, const std::string& v) {
  s.allowed_origins.clear();
  std::stringstream in(v);
  std::string item;
  while (std::getline(in, item, ',')) {
    auto b = item.find_first_not_of(" \t");
    auto e = item.find_last_not_of(" \t");
    if (b == std::string::npos) continue;
    item = item.substr(b, e - b + 1);
    if (item != "*" && item.rfind("http://", 0) != 0 && item.rfind("https://", 0) != 0) {
      return "lists '" + item + "', which is not an http(s) origin";
    }
    while (!item.empty() && item.back() == '/') item.pop_back();
    s.allowed_origins.push_back(item);
  }
  return std::nullopt;
}

// Built once on first use. Its order sets both the order of --help and the order in which
// environment variables are applied.
const std::vector<Option>& options() {
  using std::chrono::milliseconds;
  using std::chrono::seconds;
  static const std::vector<Option> table = {
      {"listen", "TESSIVO_LISTEN", "address and port to serve on (127.0.0.1:55321)", false,
       apply_listen},
      {"allowed-origins", "TESSIVO_ALLOWED_ORIGINS",
       "comma-separated browser origins allowed by CORS (the desktop host's origin by default)",
       false, apply_origins},
      {"io-threads", "TESSIVO_IO_THREADS", "threads serving network I/O (2)", false,
       integer<std::size_t>(&Settings::io_threads, 1, 64)},
      {"database-url", "TESSIVO_DATABASE_URL", "PostgreSQL connection URL", true,
       text(&Settings::database_url)},
      {"db-connections", "TESSIVO_DB_CONNECTIONS", "database connections in the pool (8)", false,
       integer<std::size_t>(&Settings::db_connections, 1, 256)},
      {"statement-timeout-ms", "TESSIVO_STATEMENT_TIMEOUT_MS",
       "longest a request's database statement may run (15000)", false,
       duration<milliseconds>([](Settings& s) -> milliseconds& { return s.statement_timeout; }, 100,
                              3600000)},
      {"rest-statement-timeout-ms", "TESSIVO_REST_STATEMENT_TIMEOUT_MS",
       "longest a /rest/v1/ statement may run (10000)", false,
       duration<milliseconds>([](Settings& s) -> milliseconds& { return s.rest_statement_timeout; },
                              1, 3600000)},
      {"authenticator-password", "TESSIVO_AUTHENTICATOR_PASSWORD",
       "admin migrate: password to give the login role 'authenticator' that serve connects as",
       true, text(&Settings::authenticator_password)},
      {"sql-dir", "TESSIVO_SQL_DIR", "folder of the numbered migrations", false,
       text(&Settings::sql_dir)},
      {"jwt-secret", "TESSIVO_JWT_SECRET", "HS256 secret that signs access tokens (32+ bytes)",
       true, text(&Settings::jwt_secret)},
      {"publishable-key", "TESSIVO_PUBLISHABLE_KEY", "the key clients send in 'apikey'", false,
       text(&Settings::publishable_key)},
      {"jwt-expiry", "TESSIVO_JWT_EXPIRY", "access token lifetime in seconds (3600)", false,
       duration<seconds>([](Settings& s) -> seconds& { return s.jwt_expiry; }, 30, 604800)},
      {"refresh-token-idle", "TESSIVO_REFRESH_TOKEN_IDLE",
       "seconds a session may go without a refresh before it ends (2592000: 30 days)", false,
       duration<seconds>([](Settings& s) -> seconds& { return s.refresh_token_idle; }, 60,
                         10LL * 365 * 86400)},
      {"hashing-threads", "TESSIVO_HASHING_THREADS", "threads that hash passwords (2)", false,
       integer<std::size_t>(&Settings::hashing_threads, 1, 64)},
      {"storage-dir", "TESSIVO_STORAGE_DIR", "folder of stored files", false,
       text(&Settings::storage_dir)},
      {"upload-expiry", "TESSIVO_UPLOAD_EXPIRY",
       "seconds an unfinished resumable upload is kept before it is removed (86400)", false,
       duration<seconds>([](Settings& s) -> seconds& { return s.upload_expiry; }, 1, 30 * 86400)},
      {"max-open-uploads", "TESSIVO_MAX_OPEN_UPLOADS",
       "unfinished resumable uploads one user may have at once (50)", false,
       integer<std::size_t>(&Settings::max_open_uploads_per_user, 1, 100000)},
      {"max-open-upload-bytes", "TESSIVO_MAX_OPEN_UPLOAD_BYTES",
       "bytes one user's unfinished resumable uploads may announce together (2147483648)", false,
       integer<std::uint64_t>(&Settings::max_open_upload_bytes_per_user, 1,
                              std::uint64_t{1} << 50)},
      {"disable-signup", "TESSIVO_DISABLE_SIGNUP", "refuse new accounts: true or false (false)",
       false,
       [](Settings& s, const std::string& v) -> std::optional<std::string> {
         // Only the exact strings "true" and "false" are accepted; "1" or "TRUE" is refused.
         if (v != "true" && v != "false") return "must be true or false";
         s.disable_signup = v == "true";
         return std::nullopt;
       }},
      {"smtp-url", "TESSIVO_SMTP_URL",
       "SMTP server (smtp://host:587 or smtps://host:465); without it mail goes to the dev mailbox",
       false,
       [](Settings& s, const std::string& v) -> std::optional<std::string> {
         // An empty value is accepted and stored, leaving the URL empty.
         if (!v.empty() && v.rfind("smtp://", 0) != 0 && v.rfind("smtps://", 0) != 0) {
           return "must start with smtp:// or smtps://";
         }
         s.smtp.url = v;
         return std::nullopt;
       }},
      {"smtp-user", "TESSIVO_SMTP_USER", "SMTP user name", false,
       [](Settings& s, const std::string& v) -> std::optional<std::string> {
         s.smtp.user = v;
         return std::nullopt;
       }},
      {"smtp-password", "TESSIVO_SMTP_PASSWORD", "SMTP password", true,
       [](Settings& s, const std::string& v) -> std::optional<std::string> {
         s.smtp.password = v;
         return std::nullopt;
       }},
      {"smtp-from", "TESSIVO_SMTP_FROM", "sender of the e-mails", false,
       [](Settings& s, const std::string& v) -> std::optional<std::string> {
         s.smtp.from = v;
         return std::nullopt;
       }},
      {"media-url", "TESSIVO_MEDIA_URL",
       "media server for voice calls (wss://…, or ws:// on 127.0.0.1 or localhost); "
       "without it calls are off",
       false,
       [](Settings& s, const std::string& v) -> std::optional<std::string> {
         // An empty value is accepted. Any other value must pass acceptable_media_url.
         if (!v.empty() && !acceptable_media_url(v)) {
           return "must be a wss:// address, or ws:// on 127.0.0.1 or localhost";
         }
         s.media.url = v;
         return std::nullopt;
       }},
      {"media-api-key", "TESSIVO_MEDIA_API_KEY", "API key of the media server", false,
       [](Settings& s, const std::string& v) -> std::optional<std::string> {
         s.media.api_key = v;
         return std::nullopt;
       }},
      {"media-api-secret", "TESSIVO_MEDIA_API_SECRET",
       "API secret of the media server, which signs call tokens (32+ bytes)", true,
       [](Settings& s, const std::string& v) -> std::optional<std::string> {
         s.media.api_secret = v;
         return std::nullopt;
       }},
      {"media-admin-url", "TESSIVO_MEDIA_ADMIN_URL",
       "Janus's admin API (http://127.0.0.1:<port>/admin)", false,
       [](Settings& s, const std::string& v) -> std::optional<std::string> {
         if (!v.empty() && !acceptable_media_admin_url(v)) {
           return "must be an http:// address on 127.0.0.1 or localhost";
         }
         s.media.admin_url = v;
         return std::nullopt;
       }},
      {"media-admin-secret", "TESSIVO_MEDIA_ADMIN_SECRET",
       "Janus's admin secret, also AudioBridge's room key (32+ bytes)", true,
       [](Settings& s, const std::string& v) -> std::optional<std::string> {
         s.media.admin_secret = v;
         return std::nullopt;
       }},
      {"media-events-secret", "TESSIVO_MEDIA_EVENTS_SECRET",
       "password of Janus's event handler when it posts to /media/v1/events (32+ bytes)", true,
       [](Settings& s, const std::string& v) -> std::optional<std::string> {
         s.media.events_secret = v;
         return std::nullopt;
       }},
      {"media-token-seconds", "TESSIVO_MEDIA_TOKEN_SECONDS",
       "seconds a call token may be used to join a call (120)", false,
       duration<seconds>([](Settings& s) -> seconds& { return s.media.token_lifetime; }, 2, 3600)},
      {"email-interval", "TESSIVO_EMAIL_INTERVAL",
       "seconds between two e-mails to one address (60)", false,
       duration<seconds>([](Settings& s) -> seconds& { return s.rate_limits.email_interval; }, 0,
                         86400)},
      {"attempts-per-address", "TESSIVO_ATTEMPTS_PER_ADDRESS",
       "credential attempts per e-mail address per window (30)", false,
       [](Settings& s, const std::string& v) -> std::optional<std::string> {
         // Bounds are written out here instead of using integer<>, with the same check and the
         // same message form.
         auto n = parse_int<int>(v, 1, 1000000);
         if (!n) return "must be a whole number from 1 to 1000000";
         s.rate_limits.attempts_per_address = *n;
         return std::nullopt;
       }},
      {"attempts-per-client", "TESSIVO_ATTEMPTS_PER_CLIENT",
       "credential attempts per client address per window (120)", false,
       [](Settings& s, const std::string& v) -> std::optional<std::string> {
         auto n = parse_int<int>(v, 1, 1000000);
         if (!n) return "must be a whole number from 1 to 1000000";
         s.rate_limits.attempts_per_client = *n;
         return std::nullopt;
       }},
      {"max-connections", "TESSIVO_MAX_CONNECTIONS", "open connections in total (2048)", false,
       integer<std::size_t>(&Settings::max_connections, 1, 1000000)},
      {"max-connections-per-address", "TESSIVO_MAX_CONNECTIONS_PER_ADDRESS",
       "open connections from one client address (256)", false,
       integer<std::size_t>(&Settings::max_connections_per_address, 1, 1000000)},
      {"max-body-bytes", "TESSIVO_MAX_BODY_BYTES", "largest ordinary request body (1048576)", false,
       integer<std::size_t>(&Settings::max_body_bytes, 1024, std::size_t{1} << 32)},
      {"request-timeout", "TESSIVO_REQUEST_TIMEOUT",
       "seconds to read a request or write an answer (30)", false,
       duration<seconds>([](Settings& s) -> seconds& { return s.request_timeout; }, 1, 3600)},
      {"ws-lonely-timeout", "TESSIVO_WS_LONELY_TIMEOUT",
       "seconds a realtime socket may stay open without a joined channel (60)", false,
       duration<seconds>([](Settings& s) -> seconds& { return s.ws_lonely_timeout; }, 1, 3600)},
      {"wire-compression", "TESSIVO_WIRE_COMPRESSION",
       "compress answers and realtime frames: true or false (true)", false,
       [](Settings& s, const std::string& v) -> std::optional<std::string> {
         if (v != "true" && v != "false") return "must be true or false";
         s.wire_compression = v == "true";
         return std::nullopt;
       }},
      {"shutdown-grace", "TESSIVO_SHUTDOWN_GRACE",
       "seconds SIGTERM waits for requests in flight (10)", false,
       duration<seconds>([](Settings& s) -> seconds& { return s.shutdown_grace; }, 0, 600)},
  };
  return table;
}

}  // namespace

bool acceptable_media_url(std::string_view url) {
  std::string_view rest;
  bool secure = false;
  if (url.rfind("wss://", 0) == 0) {
    rest = url.substr(6);
    secure = true;
  } else if (url.rfind("ws://", 0) == 0) {
    rest = url.substr(5);
  } else {
    return false;
  }
  // The authority ends at the path, query or fragment; user information has no place here.
  std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
  if (authority.empty() || authority.find('@') != std::string_view::npos) return false;
  for (unsigned char c : url) {
    if (c <= 0x20 || c == 0x7f) return false;
  }
  if (secure) return true;
  std::string_view host = authority;
  // The port is cut only when the authority has no ']'. A bracketed host such as "[::1]:8188" is
  // therefore compared whole and refused.
  if (auto colon = host.rfind(':');
      colon != std::string_view::npos && host.find(']') == std::string_view::npos) {
    host = host.substr(0, colon);
  }
  return host == "127.0.0.1" || host == "localhost";
}

bool acceptable_media_admin_url(std::string_view url) {
  if (url.rfind("http://", 0) != 0) return false;
  for (unsigned char c : url) {
    if (c <= 0x20 || c == 0x7f) return false;
  }
  std::string_view authority = url.substr(7);
  authority = authority.substr(0, authority.find_first_of("/?#"));
  if (authority.find('@') != std::string_view::npos) return false;
  std::string_view host = authority.substr(0, authority.rfind(':'));
  return host == "127.0.0.1" || host == "localhost";
}

// Returns empty when all six media values are empty, meaning calls are off. Otherwise the fields
// are checked in a fixed order and only the first problem is returned. Each secret is measured in
// bytes and needs at least 32.
std::string MediaSettings::problem() const {
  if (url.empty() && api_key.empty() && api_secret.empty() && admin_url.empty() &&
      admin_secret.empty() && events_secret.empty()) {
    return {};
  }
  if (url.empty()) return "TESSIVO_MEDIA_URL is not set, but the other media settings are";
  if (api_key.empty()) return "TESSIVO_MEDIA_API_KEY is not set, but TESSIVO_MEDIA_URL is";
  if (api_secret.size() < 32) return "TESSIVO_MEDIA_API_SECRET must be at least 32 characters";
  if (admin_url.empty()) return "TESSIVO_MEDIA_ADMIN_URL is not set, but TESSIVO_MEDIA_URL is";
  if (admin_secret.size() < 32) return "TESSIVO_MEDIA_ADMIN_SECRET must be at least 32 characters";
  if (events_secret.size() < 32)
    return "TESSIVO_MEDIA_EVENTS_SECRET must be at least 32 characters";
  return {};
}

// sql_dir starts from a build-time default that an environment value or a flag can replace. Flags
// take the form "--name=value" or "--name value". "--name=" gives an empty value, and if a flag is
// repeated, the last one wins.
SettingsResult parse_settings(const std::vector<std::string>& flags, const EnvLookup& env) {
  Settings s;
  s.sql_dir = TESSIVO_DEFAULT_SQL_DIR;
  const auto& table = options();

  for (const auto& o : table) {
    auto value = env(o.env);
    if (!value) continue;
    if (auto err = o.apply(s, *value)) return std::string(o.env) + " " + *err;
  }

  for (std::size_t i = 0; i < flags.size(); ++i) {
    const std::string& arg = flags[i];
    // Any argument without a leading "--" is refused, so positional arguments are never accepted.
    if (arg.rfind("--", 0) != 0) return "unexpected argument '" + arg + "' (try --help)";
    std::string name = arg.substr(2), value;
    bool has_value = false;
    if (auto eq = name.find('='); eq != std::string::npos) {
      value = name.substr(eq + 1);
      name = name.substr(0, eq);
      has_value = true;
    }
    auto it =
        std::find_if(table.begin(), table.end(), [&](const Option& o) { return o.flag == name; });
    if (it == table.end()) return "unknown setting --" + name + " (try --help)";
    if (!has_value) {
      // The next argument is taken as the value even if it starts with "--". So "--listen
      // --io-threads" hands "--io-threads" to apply_listen, which refuses it.
      if (i + 1 >= flags.size()) return "--" + name + " needs a value";
      value = flags[++i];
    }
    if (auto err = it->apply(s, value)) return "--" + name + " " + *err;
  }
  return s;
}

// One entry per table row: the flag with its environment variable, then its help text on an
// indented line.
std::string settings_help() {
  std::ostringstream out;
  for (const auto& o : options()) {
    out << "  --" << o.flag << "=…  (" << o.env << ")\n      " << o.help << "\n";
  }
  return out.str();
}

// Both the database URL and the SMTP URL pass through mask_url_password. For media, the API key
// and admin URL are printed and the API secret is shown as ***.
std::string Settings::describe() const {
  std::ostringstream out;
  out << "listen " << listen_host << ":" << listen_port;
  out << ", database " << mask_url_password(database_url);
  out << ", origins";
  for (const auto& o : allowed_origins) out << " " << o;
  out << ", storage " << (storage_dir.empty() ? "(none)" : storage_dir);
  out << ", mail " << (smtp.configured() ? "SMTP " + mask_url_password(smtp.url) : "dev mailbox");
  out << ", calls ";
  if (media.configured()) {
    out << media.url << " (key " << media.api_key << ", secret ***, admin " << media.admin_url
        << ")";
  } else {
    out << "off";
  }
  return out.str();
}

}  // namespace tessivo
