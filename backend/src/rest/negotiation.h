// The request headers that shape a /rest/v1/ answer: Accept (an array, or one object
// for postgrest-js's `.single()`), Prefer (return=, count=, missing=), and the profile
// headers that name the schema (only `public` is served). Pure.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "rest/errors.h"

namespace tessivo::rest {

struct MediaType {
  bool single_object = false;  // application/vnd.pgrst.object+json
  bool strip_nulls = false;    // …;nulls=stripped
};

struct Preferences {
  enum class Return { minimal, representation, headers_only };
  Return ret = Return::minimal;
  bool count = false;                // count=exact|planned|estimated: all counted exactly
  bool missing_default = false;      // missing=default
  bool rollback = false;             // tx=rollback
  std::vector<std::string> applied;  // for the Preference-Applied header
};

Expected<MediaType, ApiError> parse_accept(std::optional<std::string_view> accept);
Preferences parse_prefer(std::optional<std::string_view> prefer);
// Accept-Profile / Content-Profile: absent or "public", else PGRST106 (406).
std::optional<ApiError> check_profile(std::optional<std::string_view> profile);

}  // namespace tessivo::rest
