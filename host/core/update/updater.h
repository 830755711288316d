// The updater behind the bridge's `shell.checkUpdate` and `shell.installUpdate`.
//
// A check fetches the release document, and when it offers a higher version with a
// download for this platform, keeps that offer under a new handle and describes it. An
// install of a handle downloads the file (https only, resuming after a broken link),
// verifies its minisign signature against the built-in public key, and only then puts it
// to work (install.h). Nothing is installed unless the signature holds.
//
// Threads: check() and install() return at once; each runs on a worker thread of its own
// and calls its callbacks there, events before the final answer, in order. The destructor
// cancels what still runs and waits for it, so callbacks never run after it returns.
//
//   Updater updater(settings);
//   updater.check(30s, {}, [](Result<nlohmann::json> answer) { … });
//   updater.install(handle, {}, [](const nlohmann::json& event) { … },
//                   [](Result<Installed> answer) { … });
#pragma once

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "https.h"
#include "install.h"
#include "manifest.h"

namespace tessivo::host::update {

struct UpdaterSettings {
  std::string endpoint;   // the release document; empty: updates are not available
  std::string publicKey;  // base64 of the minisign public-key file
  std::string runningVersion;
  std::filesystem::path executable;  // the program file a Linux install replaces
  // An extra certificate authority, trusted for servers on this machine (loopback) only:
  // how the end-to-end test serves updates over https. Empty in every normal run.
  std::filesystem::path testAuthority;
  PlatformTarget platform = thisPlatform();
};

// The sentence a check answers when the build has no release document.
inline constexpr std::string_view kUpdatesUnavailable = "updates are not available in this version";

class Updater {
 public:
  using CheckDone = std::function<void(Result<nlohmann::json>)>;
  using InstallEvent = std::function<void(const nlohmann::json&)>;
  using InstallDone = std::function<void(Result<Installed>)>;

  explicit Updater(UpdaterSettings settings);
  ~Updater();
  Updater(const Updater&) = delete;
  Updater& operator=(const Updater&) = delete;

  // Answers null when there is no higher version, otherwise the description: `handle`,
  // `currentVersion`, `version`, `date`, `body` (the notes) and `rawJson` (the document).
  void check(std::chrono::milliseconds timeout, Headers headers, CheckDone done);

  // Downloads, verifies and installs the offer `handle`. Events, numbered from 0:
  // {"index", "message": {"event": "Started", "data": {"contentLength"}}}, then "Progress"
  // with `chunkLength` for each piece received, "Finished" when the file is in, and last
  // {"index", "end": true}. One install at a time.
  void install(int handle, Headers headers, InstallEvent event, InstallDone done);

 private:
  struct Offer {
    std::string version;
    PlatformEntry entry;
  };

  Result<nlohmann::json> runCheck(std::chrono::milliseconds timeout, const Headers& headers);
  Result<Installed> runInstall(const Offer& offer, const Headers& headers,
                               const InstallEvent& event);
  HttpsOptions optionsFor(const std::string& url, Headers headers) const;
  void spawn(std::function<void()> work);

  const UpdaterSettings settings_;
  std::atomic<bool> cancel_{false};
  std::atomic<bool> installing_{false};
  std::mutex mutex_;  // guards offers_, nextHandle_, workers_
  std::map<int, Offer> offers_;
  int nextHandle_ = 1;
  struct Worker {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> finished;
  };
  std::vector<Worker> workers_;
};

}  // namespace tessivo::host::update
