/*
 * Runs update checks and installs on worker threads. check() spawns runCheck, which fetches the
 * release document, parses it, compares its version with the running one, picks this platform's
 * entry and stores it in offers_ under a fresh handle. install() looks the handle up, claims the
 * single installing_ flag and spawns runInstall, which downloads while reporting progress through
 * InstallEvents, verifies the minisign signature and only then runs the installer. mutex_ guards
 * the offers, the handle counter and the worker list. cancel_ goes by pointer into every request's
 * options so that the destructor can stop work in flight.
 */
#include "updater.h"

#include <system_error>

#include "minisign.h"
#include "url_scope.h"

namespace tessivo::host::update {
namespace {

using nlohmann::json;

// 1 << 20 = 1,048,576 bytes is the largest release document fetchText is allowed to return.
constexpr std::size_t kMaxDocument = 1 << 20;
constexpr auto kProgressInterval = std::chrono::milliseconds(100);

// Numbers the events of one install and sends "Progress" at most every 100 ms, adding up
// the pieces in between, so a fast link does not flood the page.
class InstallEvents : public DownloadReport {
 public:
  // send_ is held by reference, so the callback must outlive this object; in runInstall it is the
  // caller's parameter, which does.
  explicit InstallEvents(const Updater::InstallEvent& send) : send_(send) {}

  void started(std::optional<std::uint64_t> total) override {
    json data = json::object();
    if (total) data["contentLength"] = *total;
    message("Started", std::move(data));
  }

  // Pieces that arrive within 100 ms of the last report add up in pending_. For example, a piece
  // every 10 ms yields one Progress message roughly every tenth piece, carrying their sum.
  void received(std::uint64_t bytes) override {
    pending_ += bytes;
    const auto now = std::chrono::steady_clock::now();
    if (now - lastSent_ >= kProgressInterval) flush(now);
  }

  // Flushing first means the chunkLength values add up to every byte received before "Finished" is
  // sent.
  void finished() {
    flush(std::chrono::steady_clock::now());
    message("Finished", nullptr);
  }

  // The end marker takes the next index as well, so indices run without gaps from 0.
  void end() { send_({{"index", index_++}, {"end", true}}); }

 private:
  void flush(std::chrono::steady_clock::time_point now) {
    // Nothing pending means no Progress message with a zero length.
    if (pending_ == 0) return;
    message("Progress", {{"chunkLength", pending_}});
    pending_ = 0;
    lastSent_ = now;
  }

  void message(const char* event, json data) {
    json message = {{"event", event}};
    if (!data.is_null()) message["data"] = std::move(data);
    send_({{"index", index_++}, {"message", std::move(message)}});
  }

  const Updater::InstallEvent& send_;
  int index_ = 0;
  std::uint64_t pending_ = 0;
  std::chrono::steady_clock::time_point lastSent_{};
};

}  // namespace

Updater::Updater(UpdaterSettings settings) : settings_(std::move(settings)) {
  startHttps();
}

Updater::~Updater() {
  // cancel_ is set before joining so that requests holding &cancel_ can give up. The workers are
  // swapped out under the lock and joined outside it, because a running check itself locks mutex_
  // to store its offer.
  cancel_ = true;
  std::vector<Worker> workers;
  {
    std::lock_guard lock(mutex_);
    workers.swap(workers_);
  }
  for (auto& worker : workers) worker.thread.join();
}

void Updater::spawn(std::function<void()> work) {
  std::lock_guard lock(mutex_);
  // Threads that have finished are joined here, so the list stays short.
  std::erase_if(workers_, [](Worker& w) {
    if (!w.finished->load()) return false;
    w.thread.join();
    return true;
  });
  // The flag is shared because both the thread's lambda and the Worker entry hold it. It is set
  // only after work() returns.
  auto finished = std::make_shared<std::atomic<bool>>(false);
  workers_.push_back({std::thread([work = std::move(work), finished] {
                        work();
                        *finished = true;
                      }),
                      finished});
}

// The extra authority is used only when the URL's host is loopback; every other host keeps the
// default trust. An empty testAuthority never applies.
HttpsOptions Updater::optionsFor(const std::string& url, Headers headers) const {
  HttpsOptions options;
  options.headers = std::move(headers);
  options.cancel = &cancel_;
  const auto host = urlHost(url);
  if (!settings_.testAuthority.empty() && host && isLoopbackHost(*host))
    options.authorities = settings_.testAuthority;
  return options;
}

void Updater::check(std::chrono::milliseconds timeout, Headers headers, CheckDone done) {
  // The callback runs on the worker thread, never inside check().
  spawn([this, timeout, headers = std::move(headers), done = std::move(done)] {
    done(runCheck(timeout, headers));
  });
}

Result<json> Updater::runCheck(std::chrono::milliseconds timeout, const Headers& headers) {
  // Tests compare this exact sentence, so it is returned as kUpdatesUnavailable and not reworded.
  if (settings_.endpoint.empty()) return fail(std::string(kUpdatesUnavailable));
  const auto running = parseSemVer(settings_.runningVersion);
  // The running version is validated before any network traffic.
  if (!running) return fail("the running version is not a semantic version");
  auto options = optionsFor(settings_.endpoint, headers);
  options.accept = "application/json";
  options.timeout = timeout;
  const auto body = fetchText(settings_.endpoint, options, kMaxDocument);
  if (!body) return body.failure();
  auto manifest = parseManifest(*body);
  if (!manifest) return manifest.failure();
  // An equal or lower version answers null and stores no offer, so a downgrade is never offered.
  if (compareSemVer(manifest->version, *running) <= 0) return json(nullptr);
  auto entry = choosePlatform(*manifest, settings_.platform);
  if (!entry) return entry.failure();
  int handle = 0;
  {
    std::lock_guard lock(mutex_);
    // Handles rise from 1 and the map is ordered by handle, so begin() is the oldest. When a ninth
    // offer arrives, handle 1 is dropped.
    handle = nextHandle_++;
    offers_[handle] = Offer{manifest->versionText, *entry};
    // Only the latest offers matter; an old handle is refused like an unknown one.
    while (offers_.size() > 8) offers_.erase(offers_.begin());
  }
  return json{{"handle", handle},
              {"currentVersion", settings_.runningVersion},
              {"version", manifest->versionText},
              {"date", manifest->pubDate ? json(*manifest->pubDate) : json(nullptr)},
              {"body", manifest->notes ? json(*manifest->notes) : json(nullptr)},
              {"rawJson", manifest->document}};
}

void Updater::install(int handle, Headers headers, InstallEvent event, InstallDone done) {
  std::optional<Offer> offer;
  {
    std::lock_guard lock(mutex_);
    // The offer is copied out under the lock so that a later check removing it cannot affect this
    // install.
    if (const auto it = offers_.find(handle); it != offers_.end()) offer = it->second;
  }
  // Refusals also go through spawn, so done always runs on a worker thread, just as it does on
  // success.
  if (!offer) {
    spawn([done = std::move(done)] { done(fail("no update is known by that handle")); });
    return;
  }
  // exchange returns the previous value; true means another install holds the flag. Only the
  // worker that claimed it clears it.
  if (installing_.exchange(true)) {
    spawn([done = std::move(done)] { done(fail("an update is already being installed")); });
    return;
  }
  spawn([this, offer = std::move(*offer), headers = std::move(headers), event = std::move(event),
         done = std::move(done)] {
    auto result = runInstall(offer, headers, event);
    // The flag is cleared before done so that done itself may start another install.
    installing_ = false;
    done(std::move(result));
  });
}

Result<Installed> Updater::runInstall(const Offer& offer, const Headers& headers,
                                      const InstallEvent& event) {
  // events and endMarker are locals, so the end marker is sent on every return path, including the
  // early failures.
  InstallEvents events(event);
  // The end marker goes last whatever happens, so the page's channel closes.
  struct EndMarker {
    InstallEvents& events;
    ~EndMarker() { events.end(); }
  } endMarker{events};

  const auto& entry = offer.entry;
  // The URL scheme is checked before the key is decoded or any file is created, so a refusal
  // leaves nothing behind.
  if (!isHttpsUrl(entry.url)) return fail("the download is not an https URL");
  const auto key = decodePublicKey(settings_.publicKey);
  if (!key) return fail("the built-in public key is unusable: " + key.error());
  auto file = createDownloadFile(settings_.executable, entry.kind);
  if (!file) return file.failure();
  // Whatever fails from here on, the download goes.
  struct Discard {
    std::filesystem::path path;
    bool keep = false;
    ~Discard() {
      std::error_code ignored;
      if (!keep) std::filesystem::remove(path, ignored);
    }
  } discard{*file};

  auto options = optionsFor(entry.url, headers);
  options.accept = "application/octet-stream";
  if (auto downloaded = downloadFile(entry.url, options, *file, events); !downloaded)
    return downloaded.failure();
  // "Finished" is sent only after downloadFile has succeeded.
  events.finished();

  const auto signature = decodeSignature(entry.signature);
  if (!signature) return fail("the update's signature is unusable: " + signature.error());
  // The signature is checked on the complete file on disk, and the installer runs only if it
  // holds.
  if (auto verdict = verifyFile(*file, *signature, *key); !verdict)
    return fail("the update failed its signature check: " + verdict.error());
  auto installed = runInstaller(*file, settings_.executable, entry.kind);
  if (installed) discard.keep = true;
  return installed;
}

}  // namespace tessivo::host::update
