/*
 * Keeps one process per data folder: claim() tries the lock file without waiting, and when another
 * process holds it, knock() connects to that owner's socket, whose raiseOnKnock handler brings its
 * window forward. The destructor stops listening before releasing the lock.
 */
#include "single_instance.h"

#include <QCryptographicHash>
#include <QLocalSocket>
#include <QtDebug>

namespace tessivo::host {
namespace {

// Same folder, same name: 24 hex characters of the path's SHA-256.
QString socketNameFor(const QString& dataFolder) {
  const auto hash = QCryptographicHash::hash(dataFolder.toUtf8(), QCryptographicHash::Sha256);
  return QStringLiteral("velmora-quessa-tessivo-") + QString::fromLatin1(hash.toHex().left(24));
}

bool knock(const QString& name) {
  QLocalSocket socket;
  socket.connectToServer(name);
  // No answer within two seconds makes claim() report kFailed.
  if (!socket.waitForConnected(2000)) return false;
  socket.write("activate\n");
  socket.waitForBytesWritten(2000);
  socket.disconnectFromServer();
  return true;
}

}  // namespace

SingleInstance::SingleInstance(const QString& dataFolder)
    : lock_(dataFolder + QStringLiteral("/instance.lock")), socketName_(socketNameFor(dataFolder)) {
  lock_.setStaleLockTime(0);  // stale only when the process that holds it is gone
}

SingleInstance::~SingleInstance() {
  knocks_.close();
  lock_.unlock();
}

SingleInstance::Claim SingleInstance::claim(QString* error) {
  if (lock_.tryLock(0)) return Claim::kOwner;
  // Errors other than the lock being held elsewhere fail at once, without knocking.
  if (lock_.error() != QLockFile::LockFailedError) {
    *error = QStringLiteral("cannot lock the data folder (%1)").arg(lock_.fileName());
    return Claim::kFailed;
  }
  if (knock(socketName_)) return Claim::kAlreadyRunning;
  *error = QStringLiteral("another instance holds ") + lock_.fileName();
  return Claim::kFailed;
}

void SingleInstance::raiseOnKnock(QWidget* window) {
  QLocalServer::removeServer(socketName_);  // left over from a crash; we hold the lock
  knocks_.setSocketOptions(QLocalServer::UserAccessOption);
  QObject::connect(&knocks_, &QLocalServer::newConnection, window, [this, window] {
    // The connection itself is the signal; nothing written to it is read.
    while (QLocalSocket* socket = knocks_.nextPendingConnection()) {
      QObject::connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
      if (window->isMinimized()) window->showNormal();
      window->raise();
      window->activateWindow();
    }
  });
  // If listening fails the window still runs; later starts then get kFailed.
  if (!knocks_.listen(socketName_))
    qWarning().noquote() << "a second start cannot find this window:" << knocks_.errorString();
}

}  // namespace tessivo::host
