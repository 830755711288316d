/*
 * Tests the name rules case by case, then removes files in a temporary storage folder. It checks
 * that emptied folders go, while the bucket's folder and the folders still holding files stay.
 */
#include "storage/store.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>

#include "settings/settings.h"

namespace tessivo::storage {
namespace {

namespace fs = std::filesystem;

TEST(StorageNames, ObjectNamesThatCanBecomePaths) {
  struct Case {
    std::string name;
    bool ok;
  };
  const std::vector<Case> cases = {
      {"c0ffee00-0000-4000-8000-000000000001/m/f.pdf", true},
      {"a", true},
      {"dir/ünïcode name (1).txt", true},
      {"..hidden/x", true},  // dots inside a segment are fine
      {"", false},
      {"/abs/path", false},
      {"a//b", false},
      {"a/", false},
      {"a/../b", false},
      {"..", false},
      {"./a", false},
      {"a\\..\\b", false},
      {std::string("a\0b", 3), false},
      {"line\nbreak", false},
      {"del\x7f", false},
      {std::string(1024, 'x'), true},
      {std::string(1025, 'x'), false},
  };
  // Streaming the name labels whichever case fails.
  for (const auto& c : cases) EXPECT_EQ(valid_object_name(c.name), c.ok) << c.name;
}

TEST(StorageNames, Buckets) {
  for (auto ok : {"attachments", "avatars", "ml-models", "a_b"})
    EXPECT_TRUE(valid_bucket(ok)) << ok;
  for (auto bad : {"", "Avatars", "../x", "a/b", "a.b"}) EXPECT_FALSE(valid_bucket(bad)) << bad;
  // 64 characters is one past the 63-character limit.
  EXPECT_FALSE(valid_bucket(std::string(64, 'a')));
}

TEST(StorageFiles, RemovingTakesEmptyFoldersButNotTheBucket) {
  Settings settings;
  // The process id makes the folder name unique, so runs in parallel do not share files.
  settings.storage_dir =
      (fs::temp_directory_path() / ("store-test-" + std::to_string(::getpid()))).string();
  auto write = [&](const std::string& name) {
    auto file = object_file(settings, "attachments", name);
    fs::create_directories(file.parent_path());
    std::ofstream(file) << "x";
  };
  write("c/m1/a");
  write("c/m1/b");
  write("c/m2/a");
  // The folder c/m1 keeps b, so its walk stops at once. c/m2 becomes empty and goes, but c still
  // holds m1. "c/missing" counts as already removed, and "../escape" fails the name check and is
  // never touched.
  remove_object_files(settings, "attachments", {"c/m1/a", "c/m2/a", "c/missing", "../escape"});
  EXPECT_FALSE(fs::exists(object_file(settings, "attachments", "c/m1/a")));
  EXPECT_TRUE(fs::exists(object_file(settings, "attachments", "c/m1/b")));
  EXPECT_FALSE(fs::exists(object_file(settings, "attachments", "c/m2")));  // emptied, removed
  // Removing b empties m1 and then c. The walk stops at the bucket folder, which must survive.
  remove_object_files(settings, "attachments", {"c/m1/b"});
  EXPECT_FALSE(fs::exists(object_file(settings, "attachments", "c")));
  EXPECT_TRUE(fs::is_directory(objects_root(settings) / "attachments"));
  fs::remove_all(settings.storage_dir);
}

}  // namespace
}  // namespace tessivo::storage
