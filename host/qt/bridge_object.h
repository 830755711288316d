// The object the page reaches through Qt WebChannel as `shell`. It only carries calls;
// runCommand() decides what is allowed, and the updater does the update commands' work.
//
// Lives on the main thread. Answers and progress messages reach the page in the order
// they were made, from the main thread, also when the updater made them on its threads.
// The updater is stopped (and its threads joined) before this object goes.
#pragma once

#include <QObject>
#include <QString>
#include <functional>
#include <memory>

#include "bridge.h"
#include "update/updater.h"

namespace tessivo::host {

class BridgeObject : public QObject, public ShellActions {
  Q_OBJECT
 public:
  explicit BridgeObject(update::UpdaterSettings updates, QObject* parent = nullptr);
  ~BridgeObject() override;

  // Called by the page; the answer arrives as reply(id, ok, json): the result on
  // success, the error sentence (a JSON string) on refusal.
  Q_INVOKABLE void invoke(int id, const QString& command, const QString& argsJson);

  bool openInBrowser(const std::string& url) override;
  void requestRestart() override;
  void checkUpdate(CheckUpdateArgs args, Reply reply) override;
  void installUpdate(InstallUpdateArgs args, Reply reply) override;

 signals:
  void reply(int id, bool ok, const QString& json);
  // One numbered message of a `ProgressChannel`: {"index", "message"} or, last,
  // {"index", "end": true}.
  void channelMessage(int channel, const QString& json);
  void restartRequested();
  // An installer has taken over (Windows) and will start the program again itself.
  void quitRequested();

 private:
  // Runs `work` on the main thread, after whatever was posted before it.
  void onMainThread(std::function<void()> work);

  std::unique_ptr<update::Updater> updater_;
};

}  // namespace tessivo::host
