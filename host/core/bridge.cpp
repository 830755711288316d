#include "bridge.h"

#include "url_scope.h"

namespace tessivo::host {
namespace {

CommandResult fail(std::string error) { return {false, nullptr, std::move(error)}; }

CommandResult openUrl(const nlohmann::json& args, ShellActions& actions) {
  const auto url = args.is_object() ? args.find("url") : args.end();
  if (!args.is_object() || url == args.end() || !url->is_string())
    return fail("shell.openUrl needs the argument `url` (a string)");
  const auto& text = url->get_ref<const std::string&>();
  if (!isExternalUrlAllowed(text))
    return fail("the link is outside the allowed scope: only http:// and https:// links open");
  if (!actions.openInBrowser(text)) return fail("the system browser could not be started");
  return {true, nullptr, {}};
}

}  // namespace

CommandResult runCommand(std::string_view command, const nlohmann::json& args,
                         ShellActions& actions) {
  if (!args.is_null() && !args.is_object()) return fail("command arguments must be an object");
  if (command == "shell.openUrl") return openUrl(args, actions);
  if (command == "shell.restart") {
    actions.requestRestart();
    return {true, nullptr, {}};
  }
  if (command == "shell.checkUpdate" || command == "shell.installUpdate")
    return fail("updates are not available yet in this version");
  std::string name(command.substr(0, 64));
  for (auto& c : name)
    if (static_cast<unsigned char>(c) < 0x20 || c == '`') c = '?';
  return fail("command `" + name + "` is not allowed");
}

}  // namespace tessivo::host
