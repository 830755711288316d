/*
 * Splits the text at newlines and keeps each KEY=value pair whose key passes isKey, trimming both
 * sides and removing one matching pair of quotes; a repeated key is overwritten, so the last line
 * wins.
 */
#include "client_env.h"

#include <algorithm>

#include "text.h"

namespace tessivo::host {
namespace {

bool isKey(std::string_view k) {
  // Lower case, spaces and hyphens fail the character test, so "supabase_url", "export KEY" and
  // "KEY-2" are skipped.
  return !k.empty() && !(k.front() >= '0' && k.front() <= '9') &&
         std::all_of(k.begin(), k.end(), [](char c) {
           return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
         });
}

}  // namespace

std::map<std::string, std::string> parseClientEnv(std::string_view text) {
  std::map<std::string, std::string> out;
  while (!text.empty()) {
    const auto end = text.find('\n');
    const auto line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    const auto eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    const auto key = trimSpace(line.substr(0, eq));
    if (!isKey(key)) continue;
    auto value = trimSpace(line.substr(eq + 1));
    // The quotes go only when both ends match, so "x' keeps both quote characters.
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
        value.back() == value.front())
      value = value.substr(1, value.size() - 2);
    out[std::string(key)] = std::string(value);
  }
  return out;
}

}  // namespace tessivo::host
