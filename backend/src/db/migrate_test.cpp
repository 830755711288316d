/*
 * Tests the migration file-name rule and folder loading with real files in a temporary folder.
 */
#include "db/migrate.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace tessivo::db {
namespace {

TEST(Migrations, NamesFollowThePattern) {
  for (auto name : {"0001_roles_and_auth.sql", "0010_public_schema.sql", "9999_x.sql"}) {
    EXPECT_TRUE(is_migration_name(name)) << name;
  }
  // Each name breaks one rule: three digits, a dash, a capital, an empty stem, a trailing suffix,
  // a space, or path characters.
  for (auto name : {"001_short.sql", "0001-dash.sql", "0001_Upper.sql", "0001_.sql",
                    "0001_a.sql.bak", "0001_a b.sql", "README.md", "0001_../x.sql"}) {
    EXPECT_FALSE(is_migration_name(name)) << name;
  }
}

TEST(Migrations, LoadsInOrderAndRefusesDuplicateNumbers) {
  // The process id keeps concurrent test runs out of each other's folder.
  auto dir = std::filesystem::temp_directory_path() /
             ("tessivo-migrate-test-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  auto write = [&](const char* name, const char* text) { std::ofstream(dir / name) << text; };
  write("0002_b.sql", "select 2;");
  write("0001_a.sql", "select 1;");
  write("notes.txt", "ignored");
  auto files = load_migrations(dir.string());
  ASSERT_EQ(files.size(), 2u);
  EXPECT_EQ(files[0].name, "0001_a.sql");
  EXPECT_EQ(files[1].sql, "select 2;");

  // Shares the number 0002 with 0002_b.sql, so loading must now throw.
  write("0002_c.sql", "select 3;");
  EXPECT_THROW(load_migrations(dir.string()), std::runtime_error);
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace tessivo::db
