#include "bridge.h"

#include <gtest/gtest.h>

#include <vector>

namespace tessivo::host {
namespace {

struct RecordingActions : ShellActions {
  std::vector<std::string> opened;
  int restarts = 0;
  bool browserStarts = true;
  bool openInBrowser(const std::string& url) override {
    opened.push_back(url);
    return browserStarts;
  }
  void requestRestart() override { ++restarts; }
};

using nlohmann::json;

TEST(ShellCommands, OpenUrlHandsAnHttpsLinkToTheBrowser) {
  RecordingActions actions;
  const auto result = runCommand("shell.openUrl", {{"url", "https://example.com/a"}}, actions);
  EXPECT_TRUE(result.ok) << result.error;
  EXPECT_EQ(actions.opened, std::vector<std::string>{"https://example.com/a"});
}

TEST(ShellCommands, OpenUrlRefusesWhatIsOutsideTheScopeOrMalformed) {
  const json cases[] = {
      {{"url", "mailto:crew@example.com"}}, {{"url", "tel:+47"}}, {{"url", "file:///etc/passwd"}},
      {{"url", "javascript:alert(1)"}},      {{"url", "/chat"}},     {{"url", 42}},
      json::object(),                        nullptr,                json::array({"https://a.b"}),
      "https://example.com"};
  for (const auto& args : cases) {
    RecordingActions actions;
    const auto result = runCommand("shell.openUrl", args, actions);
    EXPECT_FALSE(result.ok) << args;
    EXPECT_FALSE(result.error.empty()) << args;
    EXPECT_TRUE(actions.opened.empty()) << args;
  }
}

TEST(ShellCommands, OpenUrlReportsABrowserThatDidNotStart) {
  RecordingActions actions;
  actions.browserStarts = false;
  const auto result = runCommand("shell.openUrl", {{"url", "https://example.com"}}, actions);
  EXPECT_FALSE(result.ok);
  EXPECT_EQ(result.error, "the system browser could not be started");
}

TEST(ShellCommands, RestartAsksForARestart) {
  RecordingActions actions;
  EXPECT_TRUE(runCommand("shell.restart", nullptr, actions).ok);
  EXPECT_EQ(actions.restarts, 1);
}

TEST(ShellCommands, UpdatesAreNotAvailableYet) {
  for (const char* command : {"shell.checkUpdate", "shell.installUpdate"}) {
    RecordingActions actions;
    const auto result = runCommand(command, {{"timeout", 30000}}, actions);
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.error, "updates are not available yet in this version");
  }
}

TEST(ShellCommands, EverythingOutsideTheGrantedSetIsRefused) {
  for (const char* command :
       {"shell.exit", "process.exit", "window.create", "window.setSize", "window.setPosition",
        "shell.open", "shell.openurl", "SHELL.OPENURL", "fs.readFile", "", "shell.openUrl "}) {
    RecordingActions actions;
    const auto result = runCommand(command, {{"url", "https://example.com"}}, actions);
    EXPECT_FALSE(result.ok) << command;
    EXPECT_EQ(result.error, "command `" + std::string(command) + "` is not allowed");
    EXPECT_TRUE(actions.opened.empty());
    EXPECT_EQ(actions.restarts, 0);
  }
}

TEST(ShellCommands, ArgumentsMustBeAnObject) {
  RecordingActions actions;
  EXPECT_FALSE(runCommand("shell.restart", json::array(), actions).ok);
  EXPECT_EQ(actions.restarts, 0);
}

}  // namespace
}  // namespace tessivo::host
