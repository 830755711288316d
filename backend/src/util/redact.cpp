#include "util/redact.h"

#include <cctype>

#include "http/query.h"

namespace tessivo {
namespace {

bool names_a_secret(std::string_view key) {
  std::string lower;
  for (char c : key) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (auto decoded = http::percent_decode(lower, false)) lower = *decoded;
  return lower.find("password") != std::string::npos;
}

// "scheme://user:secret@host…?password=secret&…": the user information's password (up to the
// last "@" before the query, so that a raw "@" or "/" in it is covered) and every query
// parameter named like a password.
std::string mask_uri(std::string_view url, std::size_t authority, std::vector<std::string>& found) {
  std::string out(url.substr(0, authority));
  std::string_view rest = url.substr(authority);
  auto query = rest.find('?');
  std::string_view before_query = rest.substr(0, query);
  if (auto at = before_query.rfind('@'); at != std::string_view::npos) {
    std::string_view userinfo = before_query.substr(0, at);
    auto colon = userinfo.find(':');
    if (colon == std::string_view::npos) {
      out += userinfo;
    } else {
      out += std::string(userinfo.substr(0, colon + 1)) + "***";
      found.emplace_back(userinfo.substr(colon + 1));
    }
    out += before_query.substr(at);
  } else {
    out += before_query;
  }
  if (query == std::string_view::npos) return out;
  out += '?';
  std::string_view params = rest.substr(query + 1);
  while (true) {
    auto amp = params.find('&');
    std::string_view param = params.substr(0, amp);
    auto eq = param.find('=');
    if (eq != std::string_view::npos && names_a_secret(param.substr(0, eq))) {
      out += std::string(param.substr(0, eq + 1)) + "***";
      found.emplace_back(param.substr(eq + 1));
    } else {
      out += param;
    }
    if (amp == std::string_view::npos) break;
    out += '&';
    params.remove_prefix(amp + 1);
  }
  return out;
}

// "host=h password=secret user='u'": key = value pairs, values plain or single-quoted with
// backslash escapes.
std::string mask_keywords(std::string_view text, std::vector<std::string>& found) {
  std::string out;
  std::size_t i = 0;
  auto space = [&](std::size_t at) {
    return at < text.size() && std::isspace(static_cast<unsigned char>(text[at]));
  };
  while (i < text.size()) {
    while (space(i)) out += text[i++];
    std::size_t key_start = i;
    while (i < text.size() && text[i] != '=' && !space(i)) ++i;
    std::string_view key = text.substr(key_start, i - key_start);
    out += key;
    while (space(i)) out += text[i++];
    if (i >= text.size() || text[i] != '=') continue;
    out += text[i++];
    while (space(i)) out += text[i++];
    std::size_t value_start = i;
    if (i < text.size() && text[i] == '\'') {
      for (++i; i < text.size() && text[i] != '\''; ++i) {
        if (text[i] == '\\') ++i;
      }
      if (i < text.size()) ++i;
    } else {
      while (i < text.size() && !space(i)) ++i;
    }
    std::string_view value = text.substr(value_start, i - value_start);
    if (names_a_secret(key)) {
      out += "***";
      found.emplace_back(value);
      if (value.size() >= 2 && value.front() == '\'')
        found.emplace_back(value.substr(1, value.size() - 2));
    } else {
      out += value;
    }
  }
  return out;
}

// Both at once: the masked text and the secrets found in it.
std::string mask(std::string_view url, std::vector<std::string>& found) {
  auto scheme = url.find("://");
  if (scheme != std::string_view::npos) return mask_uri(url, scheme + 3, found);
  return mask_keywords(url, found);
}

}  // namespace

std::string mask_url_password(std::string_view url) {
  std::vector<std::string> found;
  return mask(url, found);
}

std::vector<std::string> secrets_in(std::string_view url) {
  std::vector<std::string> found;
  mask(url, found);
  std::erase_if(found, [](const std::string& s) { return s.empty(); });
  return found;
}

std::string redact(std::string text, const std::vector<std::string>& secrets) {
  for (const auto& secret : secrets) {
    if (secret.empty()) continue;
    for (auto at = text.find(secret); at != std::string::npos; at = text.find(secret, at + 3)) {
      text.replace(at, secret.size(), "***");
    }
  }
  return text;
}

}  // namespace tessivo
