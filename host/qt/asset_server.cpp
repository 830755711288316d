/*
 * Serves the embedded interface over TCP on the loopback host. listen() binds and records the real
 * host:port as the authority, and origin() turns that into the page's http URL, so it is empty
 * before a successful listen(). Each accepted socket gets its own HttpConnection built from the
 * catalog and settings. That connection turns incoming bytes into answer bytes and says when the
 * socket should close.
 */
#include "asset_server.h"

#include <QHostAddress>
#include <QTcpSocket>
#include <QtDebug>
#include <memory>

#include "identity.h"

namespace tessivo::host {

AssetServer::AssetServer(AssetCatalog catalog, std::string csp, QObject* parent)
    : QObject(parent), catalog_(catalog) {
  settings_.csp = std::move(csp);
  connect(&server_, &QTcpServer::newConnection, this, &AssetServer::acceptConnections);
}

bool AssetServer::listen(quint16 port, QString* error) {
  if (server_.listen(QHostAddress(QString::fromUtf8(kAssetHost.data(), kAssetHost.size())), port)) {
    // Taking serverPort() instead of `port` makes port 0 work: the system picks a free port, and
    // the authority records the one actually bound.
    settings_.authority = std::string(kAssetHost) + ":" + std::to_string(server_.serverPort());
    return true;
  }
  *error = QStringLiteral("cannot serve the interface on %1:%2 (%3)")
               .arg(QString::fromUtf8(kAssetHost.data(), kAssetHost.size()))
               .arg(port)
               .arg(server_.errorString());
  return false;
}

QString AssetServer::origin() const {
  return QStringLiteral("http://") + QString::fromStdString(settings_.authority);
}

void AssetServer::acceptConnections() {
  // Drains every pending connection, since one newConnection signal can stand for several.
  while (QTcpSocket* socket = server_.nextPendingConnection()) {
    auto connection =
        std::make_shared<HttpConnection>(catalog_, settings_, [](std::string_view line) {
          qInfo().noquote() << QString::fromUtf8(line.data(), static_cast<qsizetype>(line.size()));
        });
    // The socket is the context object, so this handler goes away with the socket. The captured
    // shared_ptr keeps the connection's parsing state alive exactly that long.
    connect(socket, &QTcpSocket::readyRead, socket, [socket, connection] {
      const QByteArray bytes = socket->readAll();
      const std::string answer =
          connection->feed(std::string_view(bytes.constData(), static_cast<size_t>(bytes.size())));
      if (!answer.empty()) socket->write(answer.data(), static_cast<qint64>(answer.size()));
      // The connection decides when to close; disconnecting after the write lets the answer go out
      // first.
      if (connection->closing()) socket->disconnectFromHost();
    });
    connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
  }
}

}  // namespace tessivo::host
