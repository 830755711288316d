/*
 * Checks and runs the native commands that the interface sends. runCommand first requires the
 * arguments to be null or an object, then dispatches on the exact command name. Each command's
 * helper validates its own fields through integerOf and headersOf, which calls headerError on each
 * pair, before anything reaches ShellActions. Quick commands and every refusal reply before
 * runCommand returns; the update commands hand reply to the action, which answers later.
 */
#include "bridge.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <optional>

#include "text.h"
#include "url_scope.h"

namespace tessivo::host {
namespace {

using nlohmann::json;

CommandResult fail(std::string error) {
  // A refusal carries a null value and a message for the interface.
  return {false, nullptr, std::move(error)};
}

constexpr auto kDefaultTimeout = std::chrono::milliseconds(30000);
constexpr auto kLongestTimeout = std::chrono::milliseconds(120000);
constexpr std::size_t kMostHeaders = 32;

// What the updater sets or the transfer depends on; the interface may not change them.
constexpr std::array<std::string_view, 12> kReservedHeaders = {
    "accept", "connection", "content-length", "expect",
    "host",   "if-range",   "keep-alive",     "range",
    "te",     "trailer",    "upgrade",        "transfer-encoding"};

std::optional<std::string> headerError(const json& pair) {
  // The shape is checked first because get_ref below throws when an element is not a string.
  if (!pair.is_array() || pair.size() != 2 || !pair[0].is_string() || !pair[1].is_string())
    return "each header is a [name, value] pair of strings";
  const auto& name = pair[0].get_ref<const std::string&>();
  const auto& value = pair[1].get_ref<const std::string&>();
  // Names hold 1 to 64 isTokenChar characters; the tests expect spaces, colons and empty names to
  // be refused here.
  if (name.empty() || name.size() > 64 || !std::all_of(name.begin(), name.end(), isTokenChar))
    return "a header name is not a plain token";
  // Reserved names are compared in lower case, so "Host" and "HOST" both match "host", and every
  // name starting with "proxy-" is refused as well.
  const std::string lower = asciiLower(name);
  if (std::find(kReservedHeaders.begin(), kReservedHeaders.end(), lower) !=
          kReservedHeaders.end() ||
      lower.starts_with("proxy-"))
    return "the header `" + name + "` is set by the updater";
  // A value may be up to 4096 bytes and may contain tab, but no other control character and no
  // DEL, so a CR LF cannot start a second header line.
  if (value.size() > 4096 || std::any_of(value.begin(), value.end(), [](char c) {
        const auto u = static_cast<unsigned char>(c);
        return (u < 0x20 && c != '\t') || u == 0x7f;
      }))
    return "the value of the header `" + name + "` is not plain text";
  return std::nullopt;
}

// `headers`: missing, null, or a list of at most 32 [name, value] pairs.
std::optional<RequestHeaders> headersOf(const json& args, std::string* error) {
  const auto it = args.is_object() ? args.find("headers") : args.end();
  // runCommand passes null arguments here too, and they mean no headers, just like a missing or
  // null `headers`.
  if (!args.is_object() || it == args.end() || it->is_null()) return RequestHeaders{};
  // Exactly 32 pairs are accepted; 33 are refused before any pair is examined.
  if (!it->is_array() || it->size() > kMostHeaders) {
    *error = "`headers` is a list of at most 32 [name, value] pairs";
    return std::nullopt;
  }
  RequestHeaders headers;
  for (const auto& pair : *it) {
    // The first bad pair ends the parse, and its message is handed back through error.
    if (auto problem = headerError(pair)) {
      *error = std::move(*problem);
      return std::nullopt;
    }
    headers.emplace_back(pair[0].get<std::string>(), pair[1].get<std::string>());
  }
  return headers;
}

// A whole number within [least, most], or `fallback` when missing.
std::optional<std::int64_t> integerOf(const json& args, const char* name, std::int64_t least,
                                      std::int64_t most, std::optional<std::int64_t> fallback) {
  const auto it = args.is_object() ? args.find(name) : args.end();
  if (!args.is_object() || it == args.end() || it->is_null()) return fallback;
  // Integers are range-checked as they are. A floating-point number counts only when it is whole:
  // 15000.0 gives 15000, 1.5 is refused, and 4294967297.0 is whole but above INT32_MAX.
  if (it->is_number_integer()) {
    const auto value = it->get<std::int64_t>();
    if (value >= least && value <= most) return value;
  } else if (it->is_number_unsigned() || it->is_number_float()) {
    const double value = it->get<double>();
    if (value == static_cast<double>(static_cast<std::int64_t>(value)) && value >= least &&
        value <= most)
      return static_cast<std::int64_t>(value);
  }
  // A value that is present but has the wrong type or is out of range is an error and never falls
  // back; for example a timeout given as the string "30000".
  return std::nullopt;
}

CommandResult openUrl(const json& args, ShellActions& actions) {
  const auto url = args.is_object() ? args.find("url") : args.end();
  if (!args.is_object() || url == args.end() || !url->is_string())
    return fail("shell.openUrl needs the argument `url` (a string)");
  const auto& text = url->get_ref<const std::string&>();
  // A refused link never reaches the browser; the tests expect mailto:, tel:, file:, javascript:
  // and relative paths to be refused here.
  if (!isExternalUrlAllowed(text))
    return fail("the link is outside the allowed scope: only http:// and https:// links open");
  if (!actions.openInBrowser(text)) return fail("the system browser could not be started");
  return {true, nullptr, {}};
}

void checkUpdate(const json& args, ShellActions& actions, const Reply& reply) {
  const auto timeout =
      integerOf(args, "timeout", 1, kLongestTimeout.count(), kDefaultTimeout.count());
  if (!timeout)
    return reply(fail("shell.checkUpdate: `timeout` is a number of milliseconds up to 120000"));
  std::string error;
  auto headers = headersOf(args, &error);
  if (!headers) return reply(fail("shell.checkUpdate: " + error));
  // reply is handed over rather than called, so nothing answers before runCommand returns, and the
  // action must call it once.
  actions.checkUpdate({std::chrono::milliseconds(*timeout), std::move(*headers)}, reply);
}

void installUpdate(const json& args, ShellActions& actions, const Reply& reply) {
  // handle starts at 1 while channel may be 0, and neither has a default. Both are capped at
  // INT32_MAX, so the casts to int below keep their values.
  const auto handle = integerOf(args, "handle", 1, INT32_MAX, std::nullopt);
  const auto channel = integerOf(args, "channel", 0, INT32_MAX, std::nullopt);
  if (!handle || !channel)
    return reply(
        fail("shell.installUpdate needs `handle` (an update handle) and `channel` "
             "(a progress channel)"));
  std::string error;
  auto headers = headersOf(args, &error);
  if (!headers) return reply(fail("shell.installUpdate: " + error));
  actions.installUpdate(
      {static_cast<int>(*handle), static_cast<int>(*channel), std::move(*headers)}, reply);
}

}  // namespace

void runCommand(std::string_view command, const json& args, ShellActions& actions,
                const Reply& reply) {
  // This check runs before dispatch, so even shell.restart refuses an array.
  if (!args.is_null() && !args.is_object())
    return reply(fail("command arguments must be an object"));
  // Names match exactly and case-sensitively, so "shell.openurl" and "shell.openUrl " fall through
  // to the refusal.
  if (command == "shell.openUrl") return reply(openUrl(args, actions));
  if (command == "shell.restart") {
    // The restart is only requested; the success reply goes out at once.
    actions.requestRestart();
    return reply({true, nullptr, {}});
  }
  if (command == "shell.checkUpdate") return checkUpdate(args, actions, reply);
  if (command == "shell.installUpdate") return installUpdate(args, actions, reply);
  // The echoed name is cut to 64 bytes, and control characters and backticks become '?'. This
  // keeps the message on one line and stops the name from closing the backtick quote early.
  std::string name(command.substr(0, 64));
  for (auto& c : name)
    if (static_cast<unsigned char>(c) < 0x20 || c == '`') c = '?';
  reply(fail("command `" + name + "` is not allowed"));
}

}  // namespace tessivo::host
