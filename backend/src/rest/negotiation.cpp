/*
 * Parses the Accept, Prefer and profile request headers into the plain values that planning reads.
 * Each header is split on commas, and each Accept range is split again on semicolons, with spaces
 * and tabs trimmed from every piece. Accept takes the first range it recognises, Prefer collects
 * every token it recognises, and the profile check passes only an absent, blank or "public" name.
 */
#include "rest/negotiation.h"

#include <algorithm>

namespace tessivo::rest {
namespace {

// Only spaces and tabs are stripped, at both ends; other whitespace stays.
std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// Each byte goes through unsigned char, as std::tolower requires, so bytes above 127 are never
// passed to it as negative values.
std::string lower(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

template <class F>
void for_each_part(std::string_view text, char separator, F f) {
  // Calls f once for each trimmed piece, empty ones included: "a,,b" gives "a", "", "b", and ",a"
  // gives "", "a". A trailing separator adds no final empty piece, because the loop stops as soon
  // as the text runs out.
  while (!text.empty()) {
    auto at = text.find(separator);
    f(trim(text.substr(0, at)));
    if (at == std::string_view::npos) break;
    text.remove_prefix(at + 1);
  }
}

}  // namespace

Expected<MediaType, ApiError> parse_accept(std::optional<std::string_view> accept) {
  // No Accept header, or a blank one, yields the MediaType defaults.
  if (!accept || trim(*accept).empty()) return MediaType{};
  std::optional<MediaType> chosen;
  std::vector<std::string> offered;
  for_each_part(*accept, ',', [&](std::string_view range) {
    // Once a range has been chosen, the later ranges are skipped. Parameters other than
    // nulls=stripped, q= among them, are ignored, so the order of the ranges alone decides.
    if (chosen || range.empty()) return;
    std::string type;
    bool strip = false;
    bool first = true;
    for_each_part(range, ';', [&](std::string_view part) {
      if (first) {
        type = lower(part);
        first = false;
      } else if (lower(part) == "nulls=stripped") {
        strip = true;
      }
    });
    // Each examined range is kept whole, parameters included, for the error message: "text/html,
    // text/plain" fails listing "text/html, text/plain".
    offered.emplace_back(range);
    if (type == "application/json" || type == "*/*" || type == "application/*" ||
        type == "application/vnd.pgrst.array+json" || type == "application/vnd.pgrst.array") {
      chosen = MediaType{false, strip};
    } else if (type == "application/vnd.pgrst.object+json" ||
               type == "application/vnd.pgrst.object") {
      chosen = MediaType{true, strip};
    }
  });
  if (chosen) return *chosen;
  std::string list;
  for (std::size_t i = 0; i < offered.size(); ++i) list += (i ? ", " : "") + offered[i];
  return api_error(ErrorKind::unacceptable_media, {list});
}

Preferences parse_prefer(std::optional<std::string_view> prefer) {
  Preferences p;
  if (!prefer) return p;
  for_each_part(*prefer, ',', [&](std::string_view token) {
    std::string t = lower(token);
    if (t == "return=minimal") {
      p.ret = Preferences::Return::minimal;
    } else if (t == "return=representation") {
      p.ret = Preferences::Return::representation;
    } else if (t == "return=headers-only") {
      p.ret = Preferences::Return::headers_only;
    } else if (t == "count=exact" || t == "count=planned" || t == "count=estimated") {
      p.count = true;
    } else if (t == "missing=default") {
      p.missing_default = true;
    } else if (t == "tx=rollback") {
      p.rollback = true;
    } else {
      return;  // unknown and unsupported preferences are ignored, as PostgREST does
    }
    // Only recognised tokens reach applied, lowercased and in header order. A repeated token is
    // listed twice, and among return= tokens the last one wins.
    p.applied.push_back(t);
  });
  return p;
}

std::optional<ApiError> check_profile(std::optional<std::string_view> profile) {
  // Unlike the media types, the profile name is compared case-sensitively, after trimming.
  if (!profile || trim(*profile).empty() || trim(*profile) == "public") return std::nullopt;
  return api_error(ErrorKind::unknown_schema, {trim(*profile)});
}

}  // namespace tessivo::rest
