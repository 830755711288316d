/*
 * Tests runCommand through RecordingActions, which records each call instead of touching the
 * system and keeps the update commands' replies without ever calling them. The local runCommand
 * wrapper collects any answer given before the real one returns. A present result therefore means
 * an immediate reply, and nullopt means the reply was handed to an action for later. Each refusal
 * case also checks that no action was started or recorded.
 */
#include "bridge.h"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

namespace tessivo::host {
namespace {

struct RecordingActions : ShellActions {
  std::vector<std::string> opened;
  int restarts = 0;
  // Set to false to make openInBrowser report that the browser did not start.
  bool browserStarts = true;
  std::vector<CheckUpdateArgs> checks;
  std::vector<InstallUpdateArgs> installs;
  // These replies are never called here, which is why the update commands leave the wrapper's
  // answer empty.
  std::vector<Reply> pending;  // the update commands' replies, answered later
  bool openInBrowser(const std::string& url) override {
    opened.push_back(url);
    return browserStarts;
  }
  void requestRestart() override { ++restarts; }
  void checkUpdate(CheckUpdateArgs args, Reply reply) override {
    checks.push_back(std::move(args));
    pending.push_back(std::move(reply));
  }
  void installUpdate(InstallUpdateArgs args, Reply reply) override {
    installs.push_back(std::move(args));
    pending.push_back(std::move(reply));
  }
};

using nlohmann::json;

// The answer given before runCommand returned, if any; more than one is a fault.
std::optional<CommandResult> runCommand(std::string_view command, const json& args,
                                        ShellActions& actions) {
  std::optional<CommandResult> answer;
  int replies = 0;
  // Replies are counted so that a command answering twice fails the test, since runCommand must
  // answer exactly once.
  tessivo::host::runCommand(command, args, actions, [&](CommandResult result) {
    ++replies;
    answer = std::move(result);
  });
  EXPECT_LE(replies, 1) << command;
  return answer;
}

TEST(ShellCommands, OpenUrlHandsAnHttpsLinkToTheBrowser) {
  RecordingActions actions;
  const auto result = runCommand("shell.openUrl", {{"url", "https://example.com/a"}}, actions);
  ASSERT_TRUE(result);
  EXPECT_TRUE(result->ok) << result->error;
  EXPECT_EQ(actions.opened, std::vector<std::string>{"https://example.com/a"});
}

TEST(ShellCommands, OpenUrlRefusesWhatIsOutsideTheScopeOrMalformed) {
  // Besides schemes outside the scope, the list covers a relative path, a non-string url, a
  // missing url and null arguments. It also passes an array and a bare string where the object
  // belongs, which runCommand refuses before openUrl runs.
  const json cases[] = {{{"url", "mailto:crew@example.com"}},
                        {{"url", "tel:+47"}},
                        {{"url", "file:///etc/passwd"}},
                        {{"url", "javascript:alert(1)"}},
                        {{"url", "/chat"}},
                        {{"url", 42}},
                        json::object(),
                        nullptr,
                        json::array({"https://a.b"}),
                        "https://example.com"};
  for (const auto& args : cases) {
    RecordingActions actions;
    const auto result = runCommand("shell.openUrl", args, actions);
    ASSERT_TRUE(result) << args;
    EXPECT_FALSE(result->ok) << args;
    EXPECT_FALSE(result->error.empty()) << args;
    EXPECT_TRUE(actions.opened.empty()) << args;
  }
}

TEST(ShellCommands, OpenUrlReportsABrowserThatDidNotStart) {
  RecordingActions actions;
  actions.browserStarts = false;
  const auto result = runCommand("shell.openUrl", {{"url", "https://example.com"}}, actions);
  ASSERT_TRUE(result);
  EXPECT_FALSE(result->ok);
  // The browser was still asked to start, but its failure reaches the interface as this exact
  // message.
  EXPECT_EQ(result->error, "the system browser could not be started");
}

TEST(ShellCommands, RestartAsksForARestart) {
  RecordingActions actions;
  // Null arguments count as no arguments, so shell.restart succeeds.
  EXPECT_TRUE(runCommand("shell.restart", nullptr, actions)->ok);
  EXPECT_EQ(actions.restarts, 1);
}

TEST(ShellCommands, CheckUpdateStartsACheckThatAnswersLater) {
  RecordingActions actions;
  const json headers =
      json::array({json::array({"X-Crew", "deck 2"}), json::array({"Authorization", "Bearer t"})});
  // Getting no answer before return is the expected outcome here, because the reply waits in
  // pending.
  EXPECT_FALSE(
      runCommand("shell.checkUpdate", {{"timeout", 15000}, {"headers", headers}}, actions));
  ASSERT_EQ(actions.checks.size(), 1u);
  EXPECT_EQ(actions.checks[0].timeout, std::chrono::milliseconds(15000));
  // Header pairs keep their order and case; Authorization is not reserved, so it passes.
  EXPECT_EQ(actions.checks[0].headers,
            (RequestHeaders{{"X-Crew", "deck 2"}, {"Authorization", "Bearer t"}}));
  // A check without a time limit gets the usual 30 seconds.
  EXPECT_FALSE(runCommand("shell.checkUpdate", nullptr, actions));
  ASSERT_EQ(actions.checks.size(), 2u);
  EXPECT_EQ(actions.checks[1].timeout, std::chrono::milliseconds(30000));
  EXPECT_TRUE(actions.checks[1].headers.empty());
}

TEST(ShellCommands, InstallUpdateStartsAnInstallThatAnswersLater) {
  RecordingActions actions;
  // A channel of 0 is valid, but a handle of 0 is not, as the malformed cases show.
  EXPECT_FALSE(runCommand("shell.installUpdate", {{"handle", 3}, {"channel", 0}}, actions));
  ASSERT_EQ(actions.installs.size(), 1u);
  EXPECT_EQ(actions.installs[0].handle, 3);
  EXPECT_EQ(actions.installs[0].channel, 0);
}

TEST(ShellCommands, UpdateCommandsRefuseMalformedArguments) {
  const auto pair = [](const char* name, const std::string& value) {
    return json::array({json::array({name, value})});
  };
  json many = json::array();
  // 33 pairs, one more than the limit of 32.
  for (int i = 0; i < 33; ++i) many.push_back(json::array({"X-" + std::to_string(i), "v"}));
  // Each case breaks one rule. For timeouts: below 1, fractional, a string, or above 120000. For
  // headers: not a list of string pairs, names that are not tokens or are empty, values with CR LF
  // or NUL, reserved names in any case, proxy- names, or too many pairs. For installs: a missing,
  // mistyped or out-of-range handle or channel, including a whole float too large for int.
  const std::pair<const char*, json> cases[] = {
      {"shell.checkUpdate", {{"timeout", 0}}},
      {"shell.checkUpdate", {{"timeout", -5}}},
      {"shell.checkUpdate", {{"timeout", 1.5}}},
      {"shell.checkUpdate", {{"timeout", "30000"}}},
      {"shell.checkUpdate", {{"timeout", 600000}}},
      {"shell.checkUpdate", {{"headers", "X-A: b"}}},
      {"shell.checkUpdate", {{"headers", json::array({"X-A", "b"})}}},
      {"shell.checkUpdate", {{"headers", json::array({json::array({"X-A"})})}}},
      {"shell.checkUpdate", {{"headers", json::array({json::array({"X-A", 5})})}}},
      {"shell.checkUpdate", {{"headers", pair("X A", "b")}}},
      {"shell.checkUpdate", {{"headers", pair("X-A:", "b")}}},
      {"shell.checkUpdate", {{"headers", pair("", "b")}}},
      {"shell.checkUpdate", {{"headers", pair("X-A", "b\r\nHost: evil.example")}}},
      {"shell.checkUpdate", {{"headers", pair("X-A", std::string("b\0c", 3))}}},
      {"shell.checkUpdate", {{"headers", pair("Host", "evil.example")}}},
      {"shell.checkUpdate", {{"headers", pair("range", "bytes=0-")}}},
      {"shell.checkUpdate", {{"headers", pair("Accept", "text/html")}}},
      {"shell.checkUpdate", {{"headers", pair("Proxy-Authorization", "x")}}},
      {"shell.checkUpdate", {{"headers", many}}},
      {"shell.installUpdate", json::object()},
      {"shell.installUpdate", {{"handle", 1}}},
      {"shell.installUpdate", {{"channel", 1}}},
      {"shell.installUpdate", {{"handle", 0}, {"channel", 1}}},
      {"shell.installUpdate", {{"handle", "1"}, {"channel", 1}}},
      {"shell.installUpdate", {{"handle", 1}, {"channel", -1}}},
      {"shell.installUpdate", {{"handle", 1}, {"channel", 1}, {"headers", pair("Range", "x")}}},
      {"shell.installUpdate", {{"handle", 4294967297.0}, {"channel", 1}}},
  };
  for (const auto& [command, args] : cases) {
    RecordingActions actions;
    const auto result = runCommand(command, args, actions);
    ASSERT_TRUE(result) << command << " " << args;
    EXPECT_FALSE(result->ok) << command << " " << args;
    // A refusal must happen before any action runs, not only as a failed reply.
    EXPECT_TRUE(actions.checks.empty() && actions.installs.empty()) << command << " " << args;
  }
}

TEST(ShellCommands, EverythingOutsideTheGrantedSetIsRefused) {
  // The list includes case and whitespace variants of granted names, plus the empty name.
  for (const char* command :
       {"shell.exit", "process.exit", "window.create", "window.setSize", "window.setPosition",
        "shell.open", "shell.openurl", "SHELL.OPENURL", "fs.readFile", "", "shell.openUrl "}) {
    RecordingActions actions;
    const auto result = runCommand(command, {{"url", "https://example.com"}}, actions);
    ASSERT_TRUE(result) << command;
    EXPECT_FALSE(result->ok) << command;
    // These names have no control characters or backticks and are under 64 bytes, so the error
    // echoes them unchanged.
    EXPECT_EQ(result->error, "command `" + std::string(command) + "` is not allowed");
    EXPECT_TRUE(actions.opened.empty());
    EXPECT_EQ(actions.restarts, 0);
  }
}

TEST(ShellCommands, ArgumentsMustBeAnObject) {
  RecordingActions actions;
  // The array is refused before dispatch, so no restart is requested.
  EXPECT_FALSE(runCommand("shell.restart", json::array(), actions)->ok);
  EXPECT_EQ(actions.restarts, 0);
}

}  // namespace
}  // namespace tessivo::host
