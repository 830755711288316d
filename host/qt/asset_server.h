// The in-process server the page is loaded from: http://127.0.0.1:<port>, on the
// main thread, answering only from the embedded asset table.
#pragma once

#include <QObject>
#include <QString>
#include <QTcpServer>

#include "http.h"

namespace tessivo::host {

class AssetServer : public QObject {
  Q_OBJECT
 public:
  AssetServer(AssetCatalog catalog, std::string csp, QObject* parent = nullptr);

  // Binds 127.0.0.1:port; on failure `error` says why.
  bool listen(quint16 port, QString* error);
  QString origin() const;

 private:
  void acceptConnections();

  AssetCatalog catalog_;
  ServeSettings settings_;
  QTcpServer server_;
};

}  // namespace tessivo::host
