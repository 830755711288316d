/*
 * Parses and checks the release document and picks this platform's download from it. parseManifest
 * reads the JSON once, checks the top-level fields' types, the version and the date, and keeps the
 * whole document. choosePlatform walks that kept document later, so entries under `platforms` are
 * only checked when one is chosen. entryFrom checks an entry's url, signature and kind, for both
 * the keyed and the single-platform forms. The digit and character helpers serve the RFC 3339
 * check.
 */
#include "manifest.h"

#include <algorithm>
#include <cctype>
#include <charconv>

#include "text.h"
#include "url_scope.h"

namespace tessivo::host::update {
namespace {

using nlohmann::json;

// Exactly `n` digits at `at`, within [lo, hi].
bool digits(std::string_view s, std::size_t at, std::size_t n, int lo, int hi, int* out) {
  // The bounds check comes before any read, so a short string fails instead of reading past its
  // end; n is at most 4 here, so value stays far inside int.
  if (at + n > s.size()) return false;
  int value = 0;
  for (std::size_t i = at; i < at + n; ++i) {
    if (!std::isdigit(static_cast<unsigned char>(s[i]))) return false;
    value = value * 10 + (s[i] - '0');
  }
  if (value < lo || value > hi) return false;
  if (out) *out = value;
  return true;
}

int daysInMonth(int year, int month) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // Gregorian rule: 2000 is a leap year (divisible by 400), 1900 is not (divisible by 100 but not
  // 400).
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  // month must already be in 1..12; isRfc3339DateTime calls this only after digits() has accepted
  // the month, because || stops at the first failure.
  return month == 2 && leap ? 29 : kDays[month - 1];
}

bool isChar(std::string_view s, std::size_t at, char c) {
  // Compares ignoring case, which is why 't' and 'z' pass where 'T' and 'Z' are written; for '-',
  // ':', '.' and the signs the comparison is exact.
  return at < s.size() && asciiLower(s[at]) == asciiLower(c);
}

// An optional field: missing or null gives nothing; anything but a string is an error.
Result<std::optional<std::string>> optionalString(const json& object, const char* name) {
  const auto it = object.find(name);
  if (it == object.end() || it->is_null()) return std::optional<std::string>();
  if (!it->is_string()) return fail(std::string("`") + name + "` is not a string");
  return std::optional<std::string>(it->get<std::string>());
}

// A setup program and an installer package share the plain key; the file tells them apart.
InstallerKind kindOf(std::string_view url, InstallerKind plainKind) {
  // Only the NSIS plain kind is reconsidered; on Linux the plain kind comes back unchanged.
  if (plainKind != InstallerKind::kNsis) return plainKind;
  auto path = url.substr(0, url.find_first_of("?#"));
  if (path.size() < 4) return plainKind;
  return equalsIgnoreCase(path.substr(path.size() - 4), ".msi") ? InstallerKind::kMsi : plainKind;
}

// `name` says where the entry was found, for the failure's sentence.
Result<PlatformEntry> entryFrom(const json& object, std::string key, const std::string& name,
                                std::optional<InstallerKind> kind, InstallerKind plainKind) {
  if (!object.is_object()) return fail("the release document's " + name + " is not an object");
  const auto url = object.find("url");
  const auto signature = object.find("signature");
  // An empty signature string fails the same way as a missing one.
  if (url == object.end() || !url->is_string() || signature == object.end() ||
      !signature->is_string() || signature->get_ref<const std::string&>().empty())
    return fail("the release document's " + name + " lacks its url or signature");
  const auto& text = url->get_ref<const std::string&>();
  if (!isHttpsUrl(text)) return fail("the release document's " + name + " is not an https URL");
  // A kind given by a suffixed key wins; otherwise the URL decides through kindOf. The signature
  // is copied as text, still base64.
  return PlatformEntry{std::move(key), kind.value_or(kindOf(text, plainKind)), text,
                       signature->get<std::string>()};
}

}  // namespace

bool isRfc3339DateTime(std::string_view s) {
  // date-time = full-date "T" partial-time time-offset
  int year = 0, month = 0, day = 0, hour = 0;
  // Positions 0 to 18 hold YYYY-MM-DDTHH:MM:SS; the day is compared with its month's length only
  // after year and month have parsed.
  if (!digits(s, 0, 4, 0, 9999, &year) || !isChar(s, 4, '-') || !digits(s, 5, 2, 1, 12, &month) ||
      !isChar(s, 7, '-') || !digits(s, 8, 2, 1, 31, &day) || day > daysInMonth(year, month) ||
      !isChar(s, 10, 'T') || !digits(s, 11, 2, 0, 23, &hour) || !isChar(s, 13, ':') ||
      !digits(s, 14, 2, 0, 59, nullptr) || !isChar(s, 16, ':') || !digits(s, 17, 2, 0, 60, nullptr))
    return false;
  // Trace of "2024-05-01T12:00:00.5+02:00": the fraction runs from 20 to 21, '+' sits at 21, hours
  // at 22 and 23, ':' at 24, minutes at 25 and 26, and 21 + 6 equals the length 27.
  std::size_t at = 19;
  if (isChar(s, at, '.')) {
    const auto start = ++at;
    while (at < s.size() && std::isdigit(static_cast<unsigned char>(s[at]))) ++at;
    if (at == start) return false;
  }
  // 'Z' must be the last character; a trailing space fails here.
  if (isChar(s, at, 'Z')) return at + 1 == s.size();
  if (!isChar(s, at, '+') && !isChar(s, at, '-')) return false;
  // The offset needs two-digit hours up to 23 and minutes, then the end; "+2:00" and "+02:00:00"
  // both fail on position or length.
  return digits(s, at + 1, 2, 0, 23, nullptr) && isChar(s, at + 3, ':') &&
         digits(s, at + 4, 2, 0, 59, nullptr) && at + 6 == s.size();
}

bool isHttpsUrl(std::string_view url) {
  // More than eight characters, so something follows the scheme; every further rule is left to
  // isExternalUrlAllowed.
  return url.size() > 8 && equalsIgnoreCase(url.substr(0, 8), "https://") &&
         isExternalUrlAllowed(url);
}

Result<UpdateManifest> parseManifest(std::string_view text) {
  // With exceptions off, a parse error gives a discarded value instead of throwing, so truncated
  // JSON and an empty body both end as "not a JSON object".
  auto document = json::parse(text, nullptr, false);
  if (document.is_discarded() || !document.is_object())
    return fail("the release document is not a JSON object");
  const auto version = document.find("version");
  if (version == document.end() || !version->is_string())
    return fail("the release document has no `version`");
  UpdateManifest manifest;
  manifest.versionText = version->get<std::string>();
  const auto parsed = parseSemVer(manifest.versionText);
  // A version parseSemVer rejects, such as "v0.1.3", makes the whole document unusable.
  if (!parsed) return fail("the release document's version is not a semantic version");
  manifest.version = *parsed;
  auto notes = optionalString(document, "notes");
  if (!notes) return notes.failure();
  manifest.notes = *notes;
  auto date = optionalString(document, "pub_date");
  if (!date) return date.failure();
  // The date is optional, but once present it must be a full date-time; a bare date fails.
  if (*date && !isRfc3339DateTime(**date))
    return fail("the release document's `pub_date` is not an RFC 3339 date-time");
  manifest.pubDate = *date;
  // Only the type of `platforms` is checked; its entries wait for choosePlatform.
  if (const auto platforms = document.find("platforms");
      platforms != document.end() && !platforms->is_null() && !platforms->is_object())
    return fail("the release document's `platforms` is not an object");
  // The top-level `url` and `signature` are only type-checked; whether both are present and the
  // URL is https is left to entryFrom.
  for (const char* field : {"url", "signature"})
    if (auto value = optionalString(document, field); !value) return value.failure();
  // The whole document is kept because choosePlatform reads it again.
  manifest.document = std::move(document);
  return manifest;
}

PlatformTarget thisPlatform() {
#if defined(_WIN32)
  // nsis is listed before msi, so when both suffixed keys exist the setup program is chosen.
  return {"windows-x86_64",
          {{"nsis", InstallerKind::kNsis}, {"msi", InstallerKind::kMsi}},
          InstallerKind::kNsis};
#else
  return {"linux-x86_64", {{"bin", InstallerKind::kExecutable}}, InstallerKind::kExecutable};
#endif
}

Result<PlatformEntry> choosePlatform(const UpdateManifest& manifest, const PlatformTarget& target) {
  const auto& document = manifest.document;
  if (const auto platforms = document.find("platforms");
      platforms != document.end() && platforms->is_object()) {
    // The plain key wins over every suffixed key.
    if (const auto it = platforms->find(target.key); it != platforms->end())
      return entryFrom(*it, target.key, "download for `" + target.key + "`", std::nullopt,
                       target.plainKind);
    for (const auto& [suffix, kind] : target.kinds) {
      const auto key = target.key + "-" + suffix;
      // An entry that is found but unusable fails at once; later keys and the single-platform form
      // are not tried.
      if (const auto it = platforms->find(key); it != platforms->end())
        return entryFrom(*it, key, "download for `" + key + "`", kind, target.plainKind);
    }
  }
  // Reached when `platforms` is absent or holds no key for this target; a null `url` counts as
  // absent, and the entry's key is "" for this form.
  if (const auto url = document.find("url"); url != document.end() && !url->is_null())
    return entryFrom(document, "", "single download", std::nullopt, target.plainKind);
  return fail("the release document has no download for " + target.key);
}

}  // namespace tessivo::host::update
