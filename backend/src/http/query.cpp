/*
 * `parse_query` cuts the query on '&', splits each part at its first '=' and decodes both halves
 * with '+' as a space. `query_param` parses the whole query before looking anything up, so one
 * malformed part anywhere makes every lookup return nullopt.
 */
#include "http/query.h"

namespace tessivo::http {
namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::optional<std::string> percent_decode(std::string_view text, bool plus_is_space) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '%') {
      // An escape needs two characters after '%': in "bad%2" the '%' is at i=3 and the size is 5,
      // so 3+2>=5 rejects it.
      if (i + 2 >= text.size()) return std::nullopt;
      int hi = hex_value(text[i + 1]), lo = hex_value(text[i + 2]);
      if (hi < 0 || lo < 0) return std::nullopt;
      // For example "%e2" gives hi=14 and lo=2, so 14*16+2=226, which is the byte 0xE2.
      char decoded = static_cast<char>(hi * 16 + lo);
      if (decoded == '\0') return std::nullopt;
      out.push_back(decoded);
      // Skips the two hex digits; the loop's own `++i` then moves past the last one.
      i += 2;
    } else if (c == '+' && plus_is_space) {
      out.push_back(' ');
    } else if (c == '\0') {
      return std::nullopt;
    } else {
      out.push_back(c);
    }
  }
  return out;
}

std::string percent_encode(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : text) {
    bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                      c == '-' || c == '.' || c == '_' || c == '~';
    if (unreserved) {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      // High nibble first: '@' (0x40) becomes "%40". Iterating as unsigned char keeps bytes of
      // 0x80 and above inside the 16-entry table.
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
  }
  return out;
}

std::optional<QueryParams> parse_query(std::string_view query) {
  QueryParams params;
  while (!query.empty()) {
    auto amp = query.find('&');
    std::string_view part = query.substr(0, amp);
    // When there is no '&', this part is the last one and the loop ends after it.
    query = amp == std::string_view::npos ? std::string_view{} : query.substr(amp + 1);
    // Doubled or trailing '&' produce empty parts, which are skipped.
    if (part.empty()) continue;
    auto eq = part.find('=');
    auto name = percent_decode(part.substr(0, eq), true);
    // A part without '=' gets an empty value: "flag" becomes {"flag", ""}.
    auto value = eq == std::string_view::npos ? std::optional<std::string>{""}
                                              : percent_decode(part.substr(eq + 1), true);
    if (!name || !value) return std::nullopt;
    params.emplace_back(std::move(*name), std::move(*value));
  }
  return params;
}

std::optional<std::string> query_param(std::string_view query, std::string_view name) {
  auto params = parse_query(query);
  if (!params) return std::nullopt;
  for (auto& [n, v] : *params) {
    // The decoded name must match exactly, with case.
    if (n == name) return v;
  }
  return std::nullopt;
}

}  // namespace tessivo::http
