// The native commands the interface may call through `ShellBridge`, and the
// permission check in front of them. The transport (Qt WebChannel here) only
// carries the command name and its JSON arguments; every decision is made here.
//
// Threads: runCommand() runs on the caller's thread. It answers quick commands and
// every refusal before it returns; the update commands answer later, when the action
// they start calls the reply, on whatever thread that action chooses.
#pragma once

#include <chrono>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tessivo::host {

struct CommandResult {
  bool ok = false;
  nlohmann::json value;  // the command's result when ok
  std::string error;     // why it was refused or failed, when not ok
};

using Reply = std::function<void(CommandResult)>;

// Extra request headers the interface may send with update requests: names are tokens,
// values plain text, and none of the headers the updater sets itself.
using RequestHeaders = std::vector<std::pair<std::string, std::string>>;

struct CheckUpdateArgs {
  std::chrono::milliseconds timeout;
  RequestHeaders headers;
};

struct InstallUpdateArgs {
  int handle;   // an `UpdateHandle` a check gave out
  int channel;  // the page's `ProgressChannel` the events go to
  RequestHeaders headers;
};

// What the commands do to the outside world; the platform layer implements it.
class ShellActions {
 public:
  virtual ~ShellActions() = default;
  // Hands an already checked http(s) URL to the system browser; false when the
  // system could not start it.
  virtual bool openInBrowser(const std::string& url) = 0;
  // Asks the process to re-execute itself once the window has closed.
  virtual void requestRestart() = 0;
  // Start the work and call `reply` once when it is done.
  virtual void checkUpdate(CheckUpdateArgs args, Reply reply) = 0;
  virtual void installUpdate(InstallUpdateArgs args, Reply reply) = 0;
};

// Runs one command and answers through `reply`, exactly once. Anything outside the
// granted set — exiting, window creation, moving or resizing, unknown names — and any
// malformed argument is refused with an error.
void runCommand(std::string_view command, const nlohmann::json& args, ShellActions& actions,
                const Reply& reply);

}  // namespace tessivo::host
