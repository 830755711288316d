// One process per data folder. Two processes on one web-view storage folder block each
// other, so the first start holds a lock file in the folder and listens on a local socket
// named after it; a later start finds the lock taken, knocks on that socket (the first
// process brings its window to the front) and ends.
//
// Main thread only. The lock is held from a claim() that answers kOwner until the object
// is destroyed, so destroy it after the web profile that writes into the folder.
//
//   SingleInstance instance(dataFolder);
//   switch (instance.claim(&error)) { … }
//   instance.raiseOnKnock(&window);
#pragma once

#include <QLocalServer>
#include <QLockFile>
#include <QString>
#include <QWidget>

namespace tessivo::host {

class SingleInstance {
 public:
  enum class Claim {
    kOwner,           // this process holds the folder
    kAlreadyRunning,  // another process holds it and was asked to show its window
    kFailed,          // the folder cannot be locked, and nobody answers for it; see `error`
  };

  explicit SingleInstance(const QString& dataFolder);
  ~SingleInstance();
  SingleInstance(const SingleInstance&) = delete;
  SingleInstance& operator=(const SingleInstance&) = delete;

  Claim claim(QString* error);

  // From now on a knock of a later start brings `window` to the front. Call it after a
  // claim that answered kOwner.
  void raiseOnKnock(QWidget* window);

 private:
  QLockFile lock_;
  QString socketName_;
  QLocalServer knocks_;
};

}  // namespace tessivo::host
