// Semantic versions (semver.org, 2.0.0) and their order, which decides whether a release
// is an update: only a higher version is offered, so nothing ever downgrades.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tessivo::host::update {

struct SemVer {
  std::uint64_t major = 0, minor = 0, patch = 0;
  std::vector<std::string> preRelease;  // "beta.2" as {"beta", "2"}; empty for a release
  std::string build;                    // after "+": kept, but no part of the order
};

// Strict: three numbers without leading zeros, then optionally "-" and dot-separated
// pre-release identifiers ([0-9A-Za-z-], numeric ones without leading zeros), then
// optionally "+" and build identifiers. No "v" prefix, no white space.
std::optional<SemVer> parseSemVer(std::string_view text);

// Negative, zero or positive as a is lower than, equal to or higher than b in precedence:
// numbers first, a pre-release below its release, identifiers compared one by one
// (numeric ones as numbers and below alphanumeric ones, a shorter list lower), build
// metadata ignored.
int compareSemVer(const SemVer& a, const SemVer& b);

}  // namespace tessivo::host::update
