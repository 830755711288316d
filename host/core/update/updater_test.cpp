// The updater's decisions that need no update server: what an unconfigured build answers,
// which handles an install accepts, that only https is ever spoken, that a link failure
// says so in the words the interface looks for, and that shutting down ends work in flight.
// The whole path against a real https server is the host's end-to-end test.
#include "updater.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <future>

namespace tessivo::host::update {
namespace {

using namespace std::chrono_literals;

// A loopback TCP port: listening (connections wait, nothing answers) or closed.
class Port {
 public:
  explicit Port(bool listening) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t size = sizeof address;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size);
    number_ = ntohs(address.sin_port);
    if (listening)
      ::listen(fd_, 4);
    else
      ::close(std::exchange(fd_, -1));
  }
  ~Port() {
    if (fd_ >= 0) ::close(fd_);
  }
  std::string url(const char* scheme) const {
    return std::string(scheme) + "://127.0.0.1:" + std::to_string(number_) + "/latest.json";
  }

 private:
  int fd_ = -1;
  int number_ = 0;
};

UpdaterSettings settings(std::string endpoint) {
  UpdaterSettings s;
  s.endpoint = std::move(endpoint);
  s.runningVersion = "0.1.2";
  s.executable = "/nonexistent/velmora-quessa-tessivo";
  return s;
}

std::string checkFailure(Updater& updater, std::chrono::milliseconds timeout = 10s) {
  std::promise<std::string> answer;
  updater.check(timeout, {}, [&](Result<nlohmann::json> result) {
    answer.set_value(result ? "answered " + result->dump() : result.error());
  });
  return answer.get_future().get();
}

TEST(Updater, ABuildWithoutAReleaseAddressHasNoUpdates) {
  Updater updater(settings(""));
  EXPECT_EQ(checkFailure(updater), kUpdatesUnavailable);
}

TEST(Updater, ChecksSpeakHttpsOnlyAndNameALinkFailureAsOne) {
  const Port closed(false);
  const std::pair<std::string, const char*> cases[] = {
      {closed.url("http"), "only https addresses are allowed"},
      {closed.url("https"), "could not connect"},
  };
  for (const auto& [endpoint, reason] : cases) {
    Updater updater(settings(endpoint));
    const auto failure = checkFailure(updater);
    EXPECT_NE(failure.find(reason), std::string::npos) << endpoint << ": " << failure;
  }
}

TEST(Updater, InstallsOnlyAnUpdateACheckFound) {
  Updater updater(settings(""));
  std::promise<std::string> answer;
  std::vector<nlohmann::json> events;
  updater.install(
      1, {}, [&](const nlohmann::json& event) { events.push_back(event); },
      [&](Result<Installed> result) { answer.set_value(result ? "installed" : result.error()); });
  EXPECT_EQ(answer.get_future().get(), "no update is known by that handle");
  EXPECT_TRUE(events.empty());
}

TEST(Updater, ShuttingDownEndsACheckInFlight) {
  const Port silent(true);  // accepts the connection, never answers the handshake
  std::promise<std::string> answer;
  auto future = answer.get_future();
  {
    Updater updater(settings(silent.url("https")));
    updater.check(60s, {}, [&](Result<nlohmann::json> result) {
      answer.set_value(result ? "answered" : result.error());
    });
  }
  ASSERT_EQ(future.wait_for(0s), std::future_status::ready) << "the check outlived the updater";
  EXPECT_NE(future.get().find("cancelled"), std::string::npos);
}

}  // namespace
}  // namespace tessivo::host::update
