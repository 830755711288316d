// Small objects that each give the window or its page one behaviour. Each is owned by the
// Qt object it watches (made with `new` and parented there), so it lives exactly as long
// as that object. All of them live on the main thread.
#pragma once

#include <QObject>
#include <QSet>
#include <QString>
#include <QUrl>
#include <QWebEngineDownloadRequest>
#include <QWebEngineProfile>
#include <QWidget>
#include <vector>

#include "shell_page.h"

namespace tessivo::host {

// Saves what the page downloads into the user's Downloads folder under a cleaned-up name
// that replaces nothing: not a file already there, nor one still downloading. Downloads
// of any other page, and "save page", are cancelled.
class DownloadKeeper : public QObject {
 public:
  DownloadKeeper(QWebEngineProfile* profile, const QWebEnginePage* page);

 private:
  void place(QWebEngineDownloadRequest* download, const QWebEnginePage* page);

  QSet<QString> active_;
};

// The engine zooms the page on Ctrl+wheel (it has no zoom hot keys of its own); the
// interface is laid out for one zoom level, so those wheel events stop here. Install it
// as the application's event filter.
class NoWheelZoom : public QObject {
 public:
  explicit NoWheelZoom(QWidget* view) : QObject(view), view_(view) {}

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  QWidget* view_;
};

// A crashed renderer would leave a blank window: the interface is loaded again a second
// later, but not in a loop if it keeps crashing (at most three times a minute).
class CrashReload : public QObject {
 public:
  CrashReload(ShellPage* page, QUrl origin);

 private:
  void onTerminated(QWebEnginePage::RenderProcessTerminationStatus status, int code);

  ShellPage* page_;
  QUrl origin_;
  std::vector<qint64> crashes_;  // times of the recent ones, milliseconds
};

// The microphone, for calls, and only for the interface's own origin; every other
// feature (camera, screen, location, notifications, …) is refused.
class MicrophoneGrant : public QObject {
 public:
  explicit MicrophoneGrant(ShellPage* page);
};

// SIGTERM and SIGINT (logout, shutdown, Ctrl-C in a terminal) close `window` the ordinary
// way, so the web view writes its storage to disk before the process ends. Nothing on
// Windows, whose session end reaches the window as a close already. One per process.
class CloseOnTerminationSignals : public QObject {
 public:
  explicit CloseOnTerminationSignals(QWidget* window);
};

}  // namespace tessivo::host
