#include "admin/admin.h"

#include <iostream>

#include "db/connection.h"
#include "db/migrate.h"

namespace tessivo::admin {
namespace {

std::unique_ptr<db::Connection> connect(const Settings& settings) {
  if (settings.database_url.empty()) {
    std::cerr << "admin: no database (set TESSIVO_DATABASE_URL or --database-url)\n";
    return nullptr;
  }
  auto conn = std::make_unique<db::Connection>(settings.database_url);
  if (!conn->ok()) {
    std::cerr << "admin: cannot reach the database: " << conn->failure() << "\n";
    return nullptr;
  }
  return conn;
}

int migrate(const Settings& settings) {
  auto conn = connect(settings);
  if (!conn) return 1;
  try {
    auto files = db::load_migrations(settings.sql_dir);
    auto report = db::migrate(*conn, files);
    for (const auto& name : report.applied) std::cout << "applied " << name << "\n";
    std::cout << "migrations: " << report.applied.size() << " applied, " << report.already_applied
              << " already in place\n";
    if (!settings.authenticator_password.empty()) {
      db::set_authenticator_password(*conn, settings.authenticator_password);
      std::cout << "login role 'authenticator' is ready\n";
    }
  } catch (const std::exception& e) {
    std::cerr << "admin migrate: " << e.what() << "\n";
    return 1;
  }
  return 0;
}

}  // namespace

std::string usage() {
  return "usage: tessivo-backend admin <command> [settings]\n"
         "  migrate                  apply new migrations from the SQL folder\n";
}

int run(const std::vector<std::string>& args, const Settings& settings) {
  if (args.empty()) {
    std::cerr << usage();
    return 2;
  }
  const std::string& command = args[0];
  if (command == "migrate" && args.size() == 1) return migrate(settings);
  std::cerr << "admin: unknown command or wrong arguments\n" << usage();
  return 2;
}

}  // namespace tessivo::admin
