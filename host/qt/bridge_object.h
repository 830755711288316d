// The object the page reaches through Qt WebChannel as `shell`. It only carries
// calls; runCommand() decides what is allowed.
#pragma once

#include <QObject>
#include <QString>

#include "bridge.h"

namespace tessivo::host {

class BridgeObject : public QObject, public ShellActions {
  Q_OBJECT
 public:
  using QObject::QObject;

  // Called by the page; the answer arrives as reply(id, ok, json): the result on
  // success, the error sentence (a JSON string) on refusal.
  Q_INVOKABLE void invoke(int id, const QString& command, const QString& argsJson);

  bool openInBrowser(const std::string& url) override;
  void requestRestart() override;

 signals:
  void reply(int id, bool ok, const QString& json);
  void restartRequested();
};

}  // namespace tessivo::host
