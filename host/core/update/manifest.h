// The release document ("latest.json") the maker publishes, and the rules the updater
// applies to it: which entry serves this platform, and what makes the document unusable.
//
//   auto manifest = parseManifest(body);            // fails on a malformed document
//   if (compareSemVer(manifest->version, running) <= 0) → no update
//   auto entry = choosePlatform(*manifest, thisPlatform());  // fails when nothing fits
//
// Pure: no I/O, safe on any thread.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "result.h"
#include "semver.h"

namespace tessivo::host::update {

struct UpdateManifest {
  std::string versionText;  // as written
  SemVer version;
  std::optional<std::string> notes;
  std::optional<std::string> pubDate;  // RFC 3339, as written
  nlohmann::json document;             // the whole document, handed to the interface
};

// A JSON object with `version` (a semantic version), and optionally `notes` (string),
// `pub_date` (an RFC 3339 date-time: any other form makes the document invalid),
// `platforms` (an object) and the single-platform `url` and `signature` (strings). A
// `null` optional field counts as missing.
Result<UpdateManifest> parseManifest(std::string_view text);

// "2024-05-01T12:00:00Z", "2024-05-01t12:00:00.5+02:00": full date, time and offset, with
// every field in range (leap years, a leap second).
bool isRfc3339DateTime(std::string_view text);

// The kinds of installer a platform can run, in the order they are tried.
enum class InstallerKind {
  kExecutable,  // Linux: the program itself, put in place of the running one
  kNsis,        // Windows: a setup program
  kMsi,         // Windows: an installer package for msiexec
};

struct PlatformTarget {
  std::string key;  // operating system and processor: "linux-x86_64", "windows-x86_64"
  // Suffixes tried after the plain key ("nsis", "msi"), with the kind each names.
  std::vector<std::pair<std::string, InstallerKind>> kinds;
  // What the plain key and the single-platform form hold (on Windows a URL ending in
  // ".msi" names a package instead).
  InstallerKind plainKind;
};

// This build's platform.
PlatformTarget thisPlatform();

struct PlatformEntry {
  std::string key;  // the key it was found under ("" for the single-platform form)
  InstallerKind kind;
  std::string url;        // https, checked
  std::string signature;  // base64 of the minisign signature file, not yet decoded
};

// The plain key, then key + "-" + kind for each kind, then the single-platform `url` and
// `signature`. Fails when none is present, or when the one found lacks a string `url` or
// `signature` or its URL is not https.
Result<PlatformEntry> choosePlatform(const UpdateManifest& manifest, const PlatformTarget& target);

// An absolute https URL with a host and nothing another program could read differently.
bool isHttpsUrl(std::string_view url);

}  // namespace tessivo::host::update
