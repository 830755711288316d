/*
 * Parses strict semantic versions and ranks them. parseSemVer works from the right end of the
 * text: first the build metadata after the first '+', then the pre-release list after the first
 * '-' in what is left, then the three-number core. Each piece is checked by the small helpers
 * above it. compareSemVer ranks the three numbers first, then the pre-release lists one identifier
 * at a time through compareIdentifiers, and never looks at build.
 */
#include "semver.h"

#include <algorithm>
#include <cctype>
#include <charconv>

namespace tessivo::host::update {
namespace {

bool isDigits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) {
    return std::isdigit(static_cast<unsigned char>(c));
  });
}

bool isIdentifier(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '-';
  });
}

std::optional<std::uint64_t> number(std::string_view s) {
  // Only "0" may begin with a zero, so "01" is refused. from_chars reports a value too large for
  // 64 bits, such as 18446744073709551616, as an error, and that refuses it too.
  if (!isDigits(s) || (s.size() > 1 && s.front() == '0')) return std::nullopt;
  std::uint64_t value = 0;
  const auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  if (ec != std::errc() || ptr != s.data() + s.size()) return std::nullopt;  // too large
  return value;
}

// Empty parts are kept: "a..b" gives {"a", "", "b"} and "" gives {""}. That is how isIdentifier
// comes to see, and refuse, doubled dots and trailing dots.
std::vector<std::string_view> split(std::string_view s, char sep) {
  std::vector<std::string_view> parts;
  for (;;) {
    const auto at = s.find(sep);
    parts.push_back(s.substr(0, at));
    if (at == std::string_view::npos) return parts;
    s.remove_prefix(at + 1);
  }
}

// Numeric identifiers may be longer than any integer type: compare them as digit strings.
int compareIdentifiers(std::string_view a, std::string_view b) {
  // Comparing by length first is only sound because parsing forbids leading zeros in numeric
  // identifiers. For example, "11" against "2" has lengths 2 and 1, so it answers 1. A numeric
  // identifier ranks below an alphanumeric one, and two alphanumeric ones compare as ASCII
  // strings.
  const bool an = isDigits(a), bn = isDigits(b);
  if (an && bn) {
    if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
    return a.compare(b);
  }
  if (an != bn) return an ? -1 : 1;
  return a.compare(b);
}

}  // namespace

std::optional<SemVer> parseSemVer(std::string_view text) {
  SemVer v;
  // '+' is looked for before '-' so that a hyphen inside the build metadata, as in "1.0.0+a-b", is
  // not read as a pre-release. "0.1.2+" leaves an empty build, split gives {""}, and the version
  // is refused.
  if (const auto plus = text.find('+'); plus != std::string_view::npos) {
    const auto build = text.substr(plus + 1);
    for (const auto part : split(build, '.'))
      if (!isIdentifier(part)) return std::nullopt;
    v.build = std::string(build);
    text = text.substr(0, plus);
  }
  // Splitting only on '.' keeps hyphens inside identifiers such as "rc-1". For "-1.0.0" the dash
  // is at 0, the core becomes empty and fails the count below.
  if (const auto dash = text.find('-'); dash != std::string_view::npos) {
    for (const auto part : split(text.substr(dash + 1), '.')) {
      if (!isIdentifier(part) || (isDigits(part) && part.size() > 1 && part.front() == '0'))
        return std::nullopt;
      v.preRelease.emplace_back(part);
    }
    text = text.substr(0, dash);
  }
  const auto core = split(text, '.');
  if (core.size() != 3) return std::nullopt;
  const auto major = number(core[0]), minor = number(core[1]), patch = number(core[2]);
  if (!major || !minor || !patch) return std::nullopt;
  v.major = *major;
  v.minor = *minor;
  v.patch = *patch;
  return v;
}

int compareSemVer(const SemVer& a, const SemVer& b) {
  for (const auto& [x, y] : {std::pair{a.major, b.major}, {a.minor, b.minor}, {a.patch, b.patch}})
    if (x != y) return x < y ? -1 : 1;
  // When either side has no pre-release, the answer is the difference of the two empty flags. A
  // release against "rc.1" gives 1 - 0 = 1, so the release is higher, and two releases give 0.
  if (a.preRelease.empty() || b.preRelease.empty())
    return static_cast<int>(a.preRelease.empty()) - static_cast<int>(b.preRelease.empty());
  const auto n = std::min(a.preRelease.size(), b.preRelease.size());
  // Only the common prefix is compared here; any non-zero result is reduced to -1 or 1.
  for (std::size_t i = 0; i < n; ++i)
    if (const int c = compareIdentifiers(a.preRelease[i], b.preRelease[i]); c != 0)
      return c < 0 ? -1 : 1;
  // With an equal prefix the shorter list ranks lower, so "alpha" < "alpha.1".
  if (a.preRelease.size() == b.preRelease.size()) return 0;
  return a.preRelease.size() < b.preRelease.size() ? -1 : 1;
}

}  // namespace tessivo::host::update
