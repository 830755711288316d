/*
 * Attaches small behaviours to the page, the view and the window. Each is a QObject parented to
 * what it watches, so it lives exactly as long as that object. Downloads from this page go to the
 * Downloads folder under sanitised names that do not collide. Ctrl+wheel over the view is
 * swallowed. An abnormal renderer exit reloads the origin, but only a few times a minute. Only
 * microphone requests from the page's own origin are granted. Termination signals become an
 * ordinary window close.
 */
#include "page_behaviours.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTimer>
#include <QWheelEvent>
#include <QtDebug>
#include <algorithm>

#include "downloads.h"

#ifndef _WIN32
#include <sys/socket.h>
#include <unistd.h>

#include <QSocketNotifier>
#include <csignal>
#endif

namespace tessivo::host {

DownloadKeeper::DownloadKeeper(QWebEngineProfile* profile, const QWebEnginePage* page)
    : QObject(profile) {
  connect(profile, &QWebEngineProfile::downloadRequested, this,
          [this, page](QWebEngineDownloadRequest* download) { place(download, page); });
}

void DownloadKeeper::place(QWebEngineDownloadRequest* download, const QWebEnginePage* page) {
  // Downloads started by any other page, and "save page" requests, are cancelled outright.
  if (download->page() != page || download->isSavePageDownload()) {
    download->cancel();
    return;
  }
  const QString folder = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
  if (folder.isEmpty() || !QDir().mkpath(folder)) {
    qWarning().noquote() << "download refused: no Downloads folder";
    download->cancel();
    return;
  }
  const QString suggested = download->suggestedFileName().isEmpty() ? download->downloadFileName()
                                                                    : download->suggestedFileName();
  const std::string name = uniqueDownloadName(
      sanitizeDownloadName(suggested.toStdString()), [&](const std::string& candidate) {
        const QString path = folder + QLatin1Char('/') + QString::fromStdString(candidate);
        // A name counts as taken if a running download reserved it, a file exists there, or a
        // dangling symlink sits there. QFileInfo::exists follows links, so isSymLink catches links
        // that point nowhere.
        return active_.contains(path) || QFileInfo::exists(path) || QFileInfo(path).isSymLink();
      });
  // When no usable name came back, the download is refused rather than written under an empty
  // name.
  if (name.empty()) {
    download->cancel();
    return;
  }
  const QString path = folder + QLatin1Char('/') + QString::fromStdString(name);
  // The path stays reserved until the download finishes. Two same-named downloads started together
  // therefore get different names even before either file exists.
  active_.insert(path);
  connect(download, &QWebEngineDownloadRequest::isFinishedChanged, this,
          [this, path] { active_.remove(path); });
  download->setDownloadDirectory(folder);
  download->setDownloadFileName(QString::fromStdString(name));
  download->accept();
}

bool NoWheelZoom::eventFilter(QObject* watched, QEvent* event) {
  // Returning false lets every other event, and wheels without Ctrl, pass on untouched.
  if (event->type() != QEvent::Wheel ||
      !(static_cast<QWheelEvent*>(event)->modifiers() & Qt::ControlModifier))
    return false;
  auto* widget = qobject_cast<QWidget*>(watched);
  // Consuming Ctrl+wheel only over the view or its children stops zooming there but leaves other
  // widgets alone.
  return widget && (widget == view_ || view_->isAncestorOf(widget));
}

CrashReload::CrashReload(ShellPage* page, QUrl origin)
    : QObject(page), page_(page), origin_(std::move(origin)) {
  connect(page, &QWebEnginePage::renderProcessTerminated, this, &CrashReload::onTerminated);
}

void CrashReload::onTerminated(QWebEnginePage::RenderProcessTerminationStatus status, int code) {
  if (status == QWebEnginePage::NormalTerminationStatus) return;
  qWarning().noquote() << "the page's renderer stopped (status" << status << "code" << code << ")";
  const qint64 now = QDateTime::currentMSecsSinceEpoch();
  // Only exits from the last 60 seconds count. For example, a fourth abnormal exit within one
  // minute makes the count 4, which is above 3, so no reload is scheduled.
  std::erase_if(crashes_, [now](qint64 t) { return now - t > 60000; });
  crashes_.push_back(now);
  // The one-second delay keeps a renderer that dies at once from reloading in a tight loop.
  if (crashes_.size() <= 3) QTimer::singleShot(1000, page_, [this] { page_->load(origin_); });
}

MicrophoneGrant::MicrophoneGrant(ShellPage* page) : QObject(page) {
  connect(page, &QWebEnginePage::featurePermissionRequested, this,
          [page](const QUrl& securityOrigin, QWebEnginePage::Feature feature) {
            // Everything except audio capture, and audio capture from any foreign origin, is
            // answered with a denial rather than left pending.
            const bool grant =
                feature == QWebEnginePage::MediaAudioCapture && page->isOwnOrigin(securityOrigin);
            page->setFeaturePermission(securityOrigin, feature,
                                       grant ? QWebEnginePage::PermissionGrantedByUser
                                             : QWebEnginePage::PermissionDeniedByUser);
          });
}

#ifndef _WIN32
namespace {

// The handler may only write to a descriptor; the notifier reads it on the main thread.
int g_signalPipe[2] = {-1, -1};

// A signal handler may only do async-signal-safe work, so it writes one byte and leaves the rest
// to the main thread.
void onTerminationSignal(int) {
  const char byte = 1;
  [[maybe_unused]] auto n = ::write(g_signalPipe[1], &byte, 1);
}

}  // namespace
#endif

CloseOnTerminationSignals::CloseOnTerminationSignals(QWidget* window) : QObject(window) {
#ifndef _WIN32
  // If the socket pair cannot be made, no handlers are installed and the signals keep their
  // default action.
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, g_signalPipe) != 0) return;
  auto* notifier = new QSocketNotifier(g_signalPipe[0], QSocketNotifier::Read, this);
  connect(notifier, &QSocketNotifier::activated, window, [window] {
    char byte;
    // Reads one byte per wakeup, so the notifier does not fire again for the same signal.
    [[maybe_unused]] auto n = ::read(g_signalPipe[0], &byte, 1);
    window->close();
  });
  struct sigaction action = {};
  action.sa_handler = onTerminationSignal;
  sigemptyset(&action.sa_mask);
  // SA_RESTART makes system calls interrupted by the signal resume instead of failing with EINTR.
  action.sa_flags = SA_RESTART;
  ::sigaction(SIGTERM, &action, nullptr);
  ::sigaction(SIGINT, &action, nullptr);
#else
  (void)window;
#endif
}

}  // namespace tessivo::host
