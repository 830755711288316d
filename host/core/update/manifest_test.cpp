/*
 * Tests the release-document rules against literal JSON: the RFC 3339 check, the fields
 * parseManifest accepts and refuses, and which entry choosePlatform picks. Failures are matched by
 * a phrase of the error text, so rewording a message in manifest.cpp can break these tests. Both
 * targets are written out here rather than taken from thisPlatform, so the Linux and the Windows
 * choice both run on any build.
 */
#include "manifest.h"

#include <gtest/gtest.h>

namespace tessivo::host::update {
namespace {

const PlatformTarget kLinux{
    "linux-x86_64", {{"bin", InstallerKind::kExecutable}}, InstallerKind::kExecutable};
const PlatformTarget kWindows{"windows-x86_64",
                              {{"nsis", InstallerKind::kNsis}, {"msi", InstallerKind::kMsi}},
                              InstallerKind::kNsis};

// Pastes the arguments between quotes without escaping, so they must hold no quote or backslash;
// the default signature "c2ln" is the one ChoosesThePlatformEntry expects back unchanged.
std::string entry(const char* url, const char* signature = "c2ln") {
  return std::string(R"({"url":")") + url + R"(","signature":")" + signature + "\"}";
}

TEST(Rfc3339, AcceptsFullDateTimesOnly) {
  // Lower-case 't' and 'z', a six-digit fraction, 29 February in 2024 and in 2000, second 60 and a
  // negative half-hour offset all pass.
  for (const char* text :
       {"2024-05-01T12:00:00Z", "2024-05-01t12:00:00z", "2024-05-01T12:00:00.123456+02:00",
        "2024-02-29T23:59:60-11:30", "2000-02-29T00:00:00Z", "1999-12-31T23:59:59+00:00"})
    EXPECT_TRUE(isRfc3339DateTime(text)) << text;
  // Each fails one rule: 1900 has no 29 February, April has 30 days, hour 24, minute 60 and second
  // 61 are out of range, a fraction needs a digit, the offset hour needs two digits and at most
  // 23, and nothing may follow the offset.
  for (const char* text : {"",
                           "2024-05-01",
                           "2024-05-01 12:00:00Z",
                           "2024-05-01T12:00Z",
                           "2024-05-01T12:00:00",
                           "2024-13-01T00:00:00Z",
                           "2024-00-10T00:00:00Z",
                           "2023-02-29T00:00:00Z",
                           "1900-02-29T00:00:00Z",
                           "2024-04-31T00:00:00Z",
                           "2024-05-01T24:00:00Z",
                           "2024-05-01T12:60:00Z",
                           "2024-05-01T12:00:61Z",
                           "2024-05-01T12:00:00.Z",
                           "2024-05-01T12:00:00+2:00",
                           "2024-05-01T12:00:00+02:00:00",
                           "2024-05-01T12:00:00Z ",
                           "24-05-01T12:00:00Z",
                           "2024-5-1T12:00:00Z",
                           "May 1, 2024",
                           "1714564800",
                           "2024-05-01T12:00:00+24:00"})
    EXPECT_FALSE(isRfc3339DateTime(text)) << text;
}

TEST(Manifest, ReadsTheDocument) {
  const auto m = parseManifest(R"({"version":"0.1.3","notes":"Faster sync.",
      "pub_date":"2024-05-01T12:00:00Z","platforms":{"linux-x86_64":)" +
                               entry("https://dl.example.com/tessivo") + "}}");
  ASSERT_TRUE(m) << m.error();
  EXPECT_EQ(m->versionText, "0.1.3");
  EXPECT_EQ(m->notes, "Faster sync.");
  EXPECT_EQ(m->pubDate, "2024-05-01T12:00:00Z");
  // The document is kept whole, so the entries parseManifest does not read stay reachable.
  EXPECT_EQ(m->document["platforms"]["linux-x86_64"]["url"], "https://dl.example.com/tessivo");
}

TEST(Manifest, NullOptionalFieldsCountAsMissing) {
  const auto m = parseManifest(R"({"version":"0.1.3","notes":null,"pub_date":null})");
  ASSERT_TRUE(m) << m.error();
  EXPECT_FALSE(m->notes);
  EXPECT_FALSE(m->pubDate);
}

TEST(Manifest, RefusesMalformedDocuments) {
  // Incomplete JSON fails as "not a JSON object" because the parser discards it instead of
  // throwing; a numeric `pub_date` fails the string check before the date rule applies, and `url`
  // is type-checked even though parseManifest needs no URL.
  const std::pair<const char*, const char*> cases[] = {
      {"", "not a JSON object"},
      {"[]", "not a JSON object"},
      {R"({"version":"0.1.3")", "not a JSON object"},
      {R"({"notes":"x"})", "no `version`"},
      {R"({"version":3})", "no `version`"},
      {R"({"version":"v0.1.3"})", "not a semantic version"},
      {R"({"version":"0.1.3","pub_date":"2024-05-01"})", "not an RFC 3339"},
      {R"({"version":"0.1.3","pub_date":"May 1, 2024"})", "not an RFC 3339"},
      {R"({"version":"0.1.3","pub_date":1714564800})", "`pub_date` is not a string"},
      {R"({"version":"0.1.3","notes":["a"]})", "`notes` is not a string"},
      {R"({"version":"0.1.3","platforms":[]})", "`platforms` is not an object"},
      {R"({"version":"0.1.3","url":5})", "`url` is not a string"},
  };
  for (const auto& [text, reason] : cases) {
    const auto m = parseManifest(text);
    ASSERT_FALSE(m) << text;
    EXPECT_NE(m.error().find(reason), std::string::npos) << text << ": " << m.error();
  }
}

TEST(Manifest, ChoosesThePlatformEntry) {
  const auto a = entry("https://dl.example.com/a"), other = entry("https://dl.example.com/other");
  // Top-level fields end in a comma because the builder puts them before "version".
  const auto single = std::string(R"("url":"https://dl.example.com/a","signature":"c2ln",)");
  struct Case {
    std::string platforms;  // the `platforms` object, or "" for none
    std::string top;        // more top-level fields
    const PlatformTarget* target;
    const char* key;
    InstallerKind kind;
  };
  // In order: the plain key beats its suffixed form; a suffixed key alone is found; the Windows
  // plain key is NSIS; nsis is tried before msi; msi alone gives MSI; a ".MSI" URL under the plain
  // key gives MSI despite case and query; with no `platforms` the single form is used; a
  // `platforms` holding only another platform also falls back to it.
  const Case cases[] = {
      {"{\"linux-x86_64\":" + a + ",\"linux-x86_64-bin\":" + other + "}", "", &kLinux,
       "linux-x86_64", InstallerKind::kExecutable},
      {"{\"linux-x86_64-bin\":" + a + "}", "", &kLinux, "linux-x86_64-bin",
       InstallerKind::kExecutable},
      {"{\"windows-x86_64\":" + a + "}", "", &kWindows, "windows-x86_64", InstallerKind::kNsis},
      {"{\"windows-x86_64-nsis\":" + a + ",\"windows-x86_64-msi\":" + other + "}", "", &kWindows,
       "windows-x86_64-nsis", InstallerKind::kNsis},
      {"{\"windows-x86_64-msi\":" + a + "}", "", &kWindows, "windows-x86_64-msi",
       InstallerKind::kMsi},
      {"{\"windows-x86_64\":" + entry("https://dl.example.com/a.MSI?x=1") + "}", "", &kWindows,
       "windows-x86_64", InstallerKind::kMsi},
      {"", single, &kLinux, "", InstallerKind::kExecutable},
      {"{\"darwin-aarch64\":" + other + "}", single, &kLinux, "", InstallerKind::kExecutable},
  };
  for (const auto& c : cases) {
    const auto text = "{" + c.top + R"("version":"0.1.3")" +
                      (c.platforms.empty() ? "" : ",\"platforms\":" + c.platforms) + "}";
    const auto m = parseManifest(text);
    ASSERT_TRUE(m) << text << ": " << m.error();
    const auto chosen = choosePlatform(*m, *c.target);
    ASSERT_TRUE(chosen) << text << ": " << chosen.error();
    EXPECT_EQ(chosen->key, c.key) << text;
    EXPECT_EQ(chosen->kind, c.kind) << text;
    // A prefix test rather than equality, because one case's URL carries ".MSI?x=1" after the
    // shared start.
    EXPECT_TRUE(chosen->url.starts_with("https://dl.example.com/a")) << text;
    EXPECT_EQ(chosen->signature, "c2ln");
  }
}

TEST(Manifest, RefusesAnEntryItCannotUse) {
  // Every case targets Linux: a Windows-only or empty `platforms` offers nothing; http, ftp, file,
  // a missing host and a space all fail the URL rule; an empty or missing signature and an entry
  // that is a bare string fail the entry checks.
  const std::pair<std::string, const char*> cases[] = {
      {R"({"windows-x86_64":)" + entry("https://dl.example.com/a") + "}",
       "no download for linux-x86_64"},
      {"{}", "no download for linux-x86_64"},
      {R"({"linux-x86_64":)" + entry("http://dl.example.com/a") + "}", "not an https URL"},
      {R"({"linux-x86_64":)" + entry("HTTP://dl.example.com/a") + "}", "not an https URL"},
      {R"({"linux-x86_64":)" + entry("ftp://dl.example.com/a") + "}", "not an https URL"},
      {R"({"linux-x86_64":)" + entry("file:///tmp/a") + "}", "not an https URL"},
      {R"({"linux-x86_64":)" + entry("https:///a") + "}", "not an https URL"},
      {R"({"linux-x86_64":)" + entry("https://dl.example.com/a b") + "}", "not an https URL"},
      {R"({"linux-x86_64":)" + entry("https://dl.example.com/a", "") + "}",
       "lacks its url or signature"},
      {R"({"linux-x86_64":{"url":"https://dl.example.com/a"}})", "lacks its url or signature"},
      {R"({"linux-x86_64":"https://dl.example.com/a"})", "is not an object"},
  };
  for (const auto& [platforms, reason] : cases) {
    const auto m = parseManifest(R"({"version":"0.1.3","platforms":)" + platforms + "}");
    // parseManifest accepts each of these, since it checks only that `platforms` is an object; the
    // failure must come from choosePlatform.
    ASSERT_TRUE(m) << platforms;
    const auto chosen = choosePlatform(*m, kLinux);
    ASSERT_FALSE(chosen) << platforms;
    EXPECT_NE(chosen.error().find(reason), std::string::npos)
        << platforms << ": " << chosen.error();
  }
  // The single-platform form is held to the same rules.
  const auto m =
      parseManifest(R"({"version":"0.1.3","url":"http://dl.example.com/a","signature":"c2ln"})");
  // parseManifest accepts the http URL because it only type-checks it; choosePlatform refuses it
  // through entryFrom.
  ASSERT_TRUE(m);
  EXPECT_FALSE(choosePlatform(*m, kLinux));
}

}  // namespace
}  // namespace tessivo::host::update
