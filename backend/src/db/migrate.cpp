/*
 * Finds, orders and applies SQL migration files. load_migrations reads each well-named file of a
 * folder, sorts them by name and refuses two that share a number. migrate holds a session advisory
 * lock and creates the tessivo.migrations ledger if needed. It then either checks each file's
 * SHA-256 against the recorded one or runs the file and records it in one transaction.
 */
#include "db/migrate.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "util/crypto.h"

namespace tessivo::db {

// Ten characters is the shortest name: four digits, '_', one stem character and ".sql". For
// "0001_ab.sql" (11 long) the stem is substr(5, 2) = "ab"; dots, slashes, dashes and capitals
// fail.
bool is_migration_name(std::string_view name) {
  if (name.size() < 10 || !name.ends_with(".sql")) return false;
  for (int i = 0; i < 4; ++i) {
    if (name[i] < '0' || name[i] > '9') return false;
  }
  if (name[4] != '_') return false;
  auto stem = name.substr(5, name.size() - 9);
  return !stem.empty() && std::all_of(stem.begin(), stem.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
  });
}

std::vector<MigrationFile> load_migrations(const std::string& dir) {
  namespace fs = std::filesystem;
  std::error_code ec;
  // The error_code overload turns a missing path into false rather than an exception, so both
  // cases give this one message.
  if (!fs::is_directory(dir, ec)) throw std::runtime_error("migration folder not found: " + dir);
  std::vector<MigrationFile> files;
  for (const auto& entry : fs::directory_iterator(dir)) {
    auto name = entry.path().filename().string();
    if (!entry.is_regular_file() || !is_migration_name(name)) continue;
    std::ifstream in(entry.path(), std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + name);
    std::ostringstream text;
    text << in.rdbuf();
    files.push_back({name, text.str()});
  }
  // The four leading digits make name order the numeric order and put equal numbers next to each
  // other, so comparing neighbours finds every duplicate.
  std::sort(files.begin(), files.end(),
            [](const auto& a, const auto& b) { return a.name < b.name; });
  for (std::size_t i = 1; i < files.size(); ++i) {
    if (files[i].name.substr(0, 4) == files[i - 1].name.substr(0, 4)) {
      throw std::runtime_error("two migrations share the number " + files[i].name.substr(0, 4) +
                               ": " + files[i - 1].name + " and " + files[i].name);
    }
  }
  return files;
}

MigrateReport migrate(Connection& conn, const std::vector<MigrationFile>& files) {
  MigrateReport report;
  // Any fixed number works as long as every migrating process uses the same.
  conn.exec("select pg_advisory_lock(7261000301)");
  // The advisory lock belongs to the session, not a transaction, so it is released here on every
  // exit, a throw included; the swallowed failure keeps the original exception.
  struct Unlock {
    Connection& c;
    ~Unlock() {
      try {
        c.exec("select pg_advisory_unlock(7261000301)");
      } catch (...) {
      }
    }
  } unlock{conn};

  conn.exec_script(
      "create schema if not exists tessivo;"
      "revoke all on schema tessivo from public;"
      "create table if not exists tessivo.migrations ("
      "  name text primary key,"
      "  checksum text not null,"
      "  applied_at timestamptz not null default now())");

  for (const auto& file : files) {
    // Any byte change, even whitespace or line endings (files are read in binary), changes this
    // checksum.
    std::string checksum = crypto::to_hex(crypto::sha256(file.sql));
    auto known = conn.exec("select checksum from tessivo.migrations where name = $1", {file.name});
    if (known.rows() > 0) {
      if (known.text(0, "checksum") != checksum) {
        throw std::runtime_error(file.name +
                                 " has changed since it was applied to this database; add a new "
                                 "migration instead, or reset a local database with `admin reset`");
      }
      ++report.already_applied;
      continue;
    }
    // Script and ledger row commit together, so a failed file leaves no row and is retried next
    // run; files applied earlier in this run stay committed. Only QueryError is rewrapped, as
    // "0003_x.sql: message (23505); detail".
    try {
      in_transaction(conn, [&] {
        conn.exec_script(file.sql);
        conn.exec("insert into tessivo.migrations (name, checksum) values ($1, $2)",
                  {file.name, checksum});
      });
    } catch (const QueryError& e) {
      const auto& err = e.error();
      std::string text = file.name + ": " + err.message;
      if (!err.sqlstate.empty()) text += " (" + err.sqlstate + ")";
      if (!err.detail.empty()) text += "; " + err.detail;
      throw std::runtime_error(text);
    }
    report.applied.push_back(file.name);
  }
  return report;
}

void set_authenticator_password(Connection& conn, std::string_view password) {
  auto verifier = conn.encrypt_password(password, "authenticator");
  // ALTER ROLE takes no bound parameter, so the verifier, not the password, is quoted into the
  // text.
  conn.exec("alter role authenticator with login password " + conn.quote_literal(verifier));
}

}  // namespace tessivo::db
