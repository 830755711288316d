#include "downloads.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdint>

namespace tessivo::host {
namespace {

constexpr std::size_t kMaxNameBytes = 200;  // leaves room for " (n)" under the usual 255
constexpr std::string_view kForbidden = "<>:\"/\\|?*";

// Decodes one UTF-8 sequence at s[i]; returns the code point and its length, or
// U+FFFD with length 1 for a malformed byte.
std::pair<char32_t, std::size_t> decode(std::string_view s, std::size_t i) {
  const auto b = static_cast<unsigned char>(s[i]);
  std::size_t len = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 0;
  if (len == 0 || i + len > s.size()) return {0xFFFD, 1};
  char32_t cp = len == 1 ? b : b & (0x7F >> len);
  for (std::size_t k = 1; k < len; ++k) {
    const auto c = static_cast<unsigned char>(s[i + k]);
    if ((c >> 6) != 2) return {0xFFFD, 1};
    cp = (cp << 6) | (c & 0x3F);
  }
  static constexpr std::array<char32_t, 5> kMin{0, 0, 0x80, 0x800, 0x10000};
  if (cp < kMin[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return {0xFFFD, 1};
  return {cp, len};
}

void encode(char32_t cp, std::string& out) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// Characters that are invisible or reorder the text around them, which can make
// "invoice<U+202E>fdp.exe" show as "invoiceexe.pdf".
bool isHiddenFormatting(char32_t cp) {
  return cp < 0x20 || (cp >= 0x7F && cp <= 0x9F) || cp == 0x200B || cp == 0x200E || cp == 0x200F ||
         (cp >= 0x202A && cp <= 0x202E) || (cp >= 0x2066 && cp <= 0x2069) || cp == 0xFEFF;
}

bool isSpaceOrDot(char c) {
  return c == ' ' || c == '.' || c == '\t';
}

// Windows opens a device instead of a file for these names, with any extension.
bool isReservedDeviceName(std::string_view name) {
  std::string stem(name.substr(0, name.find('.')));
  while (!stem.empty() && stem.back() == ' ') stem.pop_back();
  std::transform(stem.begin(), stem.end(), stem.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  if (stem == "CON" || stem == "PRN" || stem == "AUX" || stem == "NUL" || stem == "CONIN$" ||
      stem == "CONOUT$")
    return true;
  return stem.size() == 4 && (stem.starts_with("COM") || stem.starts_with("LPT")) &&
         stem[3] >= '0' && stem[3] <= '9';
}

// Cuts a UTF-8 string to at most `bytes` without splitting a character.
std::string_view cutUtf8(std::string_view s, std::size_t bytes) {
  if (s.size() <= bytes) return s;
  while (bytes > 0 && (static_cast<unsigned char>(s[bytes]) >> 6) == 2) --bytes;
  return s.substr(0, bytes);
}

// "report.pdf" -> {"report", ".pdf"}; a leading dot does not start an extension.
std::pair<std::string, std::string> splitExtension(const std::string& name) {
  const auto dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return {name, ""};
  return {name.substr(0, dot), name.substr(dot)};
}

}  // namespace

std::string sanitizeDownloadName(std::string_view suggested) {
  const auto slash = suggested.find_last_of("/\\");
  if (slash != std::string_view::npos) suggested.remove_prefix(slash + 1);
  std::string clean;
  for (std::size_t i = 0; i < suggested.size();) {
    const auto [cp, len] = decode(suggested, i);
    i += len;
    if (isHiddenFormatting(cp)) continue;
    if (cp < 0x80 && kForbidden.find(static_cast<char>(cp)) != std::string_view::npos)
      clean += '_';
    else
      encode(cp, clean);
  }
  const auto first = std::find_if_not(clean.begin(), clean.end(), isSpaceOrDot);
  const auto last = std::find_if_not(clean.rbegin(), clean.rend(), isSpaceOrDot).base();
  clean = first < last ? std::string(first, last) : std::string();
  if (clean.empty()) return "download";
  if (isReservedDeviceName(clean)) clean = "_" + clean;
  if (clean.size() > kMaxNameBytes) {
    auto [stem, ext] = splitExtension(clean);
    if (ext.size() > 16) ext.clear();  // not an extension anyone relies on
    clean = std::string(cutUtf8(stem, kMaxNameBytes - ext.size())) + ext;
  }
  return clean;
}

std::string uniqueDownloadName(const std::string& name,
                               const std::function<bool(const std::string&)>& taken) {
  if (!taken(name)) return name;
  const auto [stem, ext] = splitExtension(name);
  for (int n = 1; n < 100000; ++n) {
    auto candidate = stem + " (" + std::to_string(n) + ")" + ext;
    if (!taken(candidate)) return candidate;
  }
  return {};
}

}  // namespace tessivo::host
