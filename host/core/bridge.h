// The native commands the interface may call through `ShellBridge`, and the
// permission check in front of them. The transport (Qt WebChannel here) only
// carries the command name and its JSON arguments; every decision is made here.
#pragma once

#include <nlohmann/json.hpp>

#include <string>
#include <string_view>

namespace tessivo::host {

// What the commands do to the outside world; the platform layer implements it.
class ShellActions {
 public:
  virtual ~ShellActions() = default;
  // Hands an already checked http(s) URL to the system browser; false when the
  // system could not start it.
  virtual bool openInBrowser(const std::string& url) = 0;
  // Asks the process to re-execute itself once the window has closed.
  virtual void requestRestart() = 0;
};

struct CommandResult {
  bool ok = false;
  nlohmann::json value;  // the command's result when ok
  std::string error;     // why it was refused or failed, when not ok
};

// Runs one command. Anything outside the granted set — exiting, window creation,
// moving or resizing, unknown names — is refused with an error.
CommandResult runCommand(std::string_view command, const nlohmann::json& args,
                         ShellActions& actions);

}  // namespace tessivo::host
