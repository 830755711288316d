// The window's page: it stays on the interface's own origin and hands everything
// else to the system browser or refuses it.
#pragma once

#include <QUrl>
#include <QWebEnginePage>

namespace tessivo::host {

class ShellPage : public QWebEnginePage {
  Q_OBJECT
 public:
  ShellPage(QWebEngineProfile* profile, QUrl origin, QObject* parent = nullptr);

  bool isOwnOrigin(const QUrl& url) const;

 protected:
  bool acceptNavigationRequest(const QUrl& url, NavigationType type, bool isMainFrame) override;
  QWebEnginePage* createWindow(WebWindowType) override { return nullptr; }
  void javaScriptConsoleMessage(JavaScriptConsoleMessageLevel level, const QString& message,
                                int line, const QString& source) override;

 private:
  QUrl origin_;
};

}  // namespace tessivo::host
