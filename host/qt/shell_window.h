// The window `main`: a web view showing the interface's page, with the bridge on that page.
// Built once at start on the main thread; no other window is ever made.
//
//   ShellWindow window(profile.get(), origin, bridge);
//   if (!window.installBridge(&error)) …
//   window.open();
//   app.exec();
//   window.closePage();   // before the profile is destroyed
#pragma once

#include <QMainWindow>
#include <QString>
#include <QUrl>
#include <QWebEngineProfile>
#include <QWebEngineView>

#include "bridge_object.h"
#include "shell_page.h"

namespace tessivo::host {

class ShellWindow : public QMainWindow {
 public:
  // `bridge` is what the page reaches as `shell`; it must outlive the window's page.
  ShellWindow(QWebEngineProfile* profile, const QUrl& origin, BridgeObject* bridge);

  ShellPage* page() const { return page_; }
  QWebEngineView* view() const { return view_; }

  // Adds the bridge's scripts to every document of the page, before the page's own; false
  // with `error` set when the executable lacks them.
  bool installBridge(QString* error);

  // Sizes and centres the window, loads the interface and shows the window focused.
  void open();

  // The page and its scripts go before the profile does; call once the event loop is done.
  void closePage();

 private:
  QUrl origin_;
  BridgeObject* bridge_;
  QWebEngineView* view_;
  ShellPage* page_;
};

}  // namespace tessivo::host
