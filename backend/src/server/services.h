// What the modules share, built once by `serve` and handed to every module's
// register_routes. Members are references to objects main owns for the whole run;
// there is no global state besides this.
#pragma once

namespace tessivo {
struct Settings;
namespace db {
class Pool;
}
}  // namespace tessivo

namespace tessivo::server {

struct Services {
  const Settings& settings;
  db::Pool& db;
};

}  // namespace tessivo::server
