// What the modules share, built once by `serve` and handed to every module's
// register_routes. Members are references to objects main owns for the whole run;
// there is no global state besides this.
#pragma once

namespace tessivo {
struct Settings;
namespace db {
class Pool;
}
namespace mail {
class Mailer;
class DevMailbox;
}  // namespace mail
namespace auth {
class RateLimiter;
}
}  // namespace tessivo

namespace tessivo::server {

struct Services {
  const Settings& settings;
  db::Pool& db;
  mail::Mailer& mail;
  mail::DevMailbox& mailbox;
  auth::RateLimiter& limits;
};

}  // namespace tessivo::server
