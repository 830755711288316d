// `admin migrate`: applies backend/sql/NNNN_name.sql in name order, each in its own
// transaction, and records it in tessivo.migrations with a checksum. Running it again
// applies only new files. A recorded file whose text changed is refused (a database
// made by older SQL must be migrated forward with a new file, or reset locally).
// An advisory lock makes concurrent runs wait for each other.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "db/connection.h"

namespace tessivo::db {

struct MigrationFile {
  std::string name;  // file name, e.g. 0001_roles_and_auth.sql
  std::string sql;
};

// The migration files of a folder in order; file names that do not follow the
// NNNN_lower_case.sql pattern are skipped. Throws std::runtime_error when the folder
// cannot be read.
std::vector<MigrationFile> load_migrations(const std::string& dir);

// Whether a file name is a migration's.
bool is_migration_name(std::string_view name);

struct MigrateReport {
  std::vector<std::string> applied;
  std::size_t already_applied = 0;
};

// Throws std::runtime_error naming the file on any failure.
MigrateReport migrate(Connection& conn, const std::vector<MigrationFile>& files);

// Gives the login role `authenticator` (made by the migrations) this password; the
// verifier is computed here so the password never reaches the server in clear.
void set_authenticator_password(Connection& conn, std::string_view password);

}  // namespace tessivo::db
