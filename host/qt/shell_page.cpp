#include "shell_page.h"

#include <QDesktopServices>
#include <QWebEngineNewWindowRequest>
#include <QtDebug>

#include "url_scope.h"

namespace tessivo::host {

ShellPage::ShellPage(QWebEngineProfile* profile, QUrl origin, QObject* parent)
    : QWebEnginePage(profile, parent), origin_(std::move(origin)) {
  // window.open() and links the link-click script did not take: a user's click on
  // a web link opens the system browser; nothing ever opens a second window.
  connect(this, &QWebEnginePage::newWindowRequested, this, [](QWebEngineNewWindowRequest& request) {
    const QUrl url = request.requestedUrl();
    if (request.isUserInitiated() &&
        isExternalUrlAllowed(url.toString(QUrl::FullyEncoded).toStdString()))
      QDesktopServices::openUrl(url);
  });
}

bool ShellPage::isOwnOrigin(const QUrl& url) const {
  return url.scheme() == origin_.scheme() && url.host() == origin_.host() &&
         url.port() == origin_.port();
}

bool ShellPage::acceptNavigationRequest(const QUrl& url, NavigationType type, bool isMainFrame) {
  if (isOwnOrigin(url)) return true;
  // A[download] links to the page's own blobs are downloads, not navigations away.
  if (url.scheme() == QLatin1String("blob") && isOwnOrigin(QUrl(url.path()))) return true;
  // The bridge lives in this page: it must never show anything but the interface.
  if (isMainFrame && type == NavigationTypeLinkClicked &&
      isExternalUrlAllowed(url.toString(QUrl::FullyEncoded).toStdString()))
    QDesktopServices::openUrl(url);
  return false;
}

void ShellPage::javaScriptConsoleMessage(JavaScriptConsoleMessageLevel level,
                                         const QString& message, int line, const QString& source) {
  // The interface logs its failures to the console; keep warnings and errors where
  // someone running the program can see them.
  if (level == InfoMessageLevel) return;
  qWarning().noquote() << QStringLiteral("[page] %1 (%2:%3)").arg(message, source).arg(line);
}

}  // namespace tessivo::host
