// The platform seam. Everything in core/ is free of any window system; a window
// backend implements runShell: Qt WebEngine in qt/ (Linux), a WebView2 backend on
// Windows later. A backend opens the window `main`, serves the embedded interface
// under the content security policy, carries ShellBridge calls to runCommand() and
// returns the process exit code.
#pragma once

namespace tessivo::host {

int runShell(int argc, char** argv);

}  // namespace tessivo::host
