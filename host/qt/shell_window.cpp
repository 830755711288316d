#include "shell_window.h"

#include <QContextMenuEvent>
#include <QFile>
#include <QGuiApplication>
#include <QMenu>
#include <QScreen>
#include <QWebChannel>
#include <QWebEngineContextMenuRequest>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <algorithm>

#include "identity.h"

namespace tessivo::host {
namespace {

// The page cancels the context menu wherever it has none to offer; where it lets one
// through (in a field, on selected text) the user gets the engine's menu with only its
// editing commands, so copy and paste work. The rest of that menu ("view source", "back",
// "save page", "open in new window", …) makes no sense in the program.
class ShellView : public QWebEngineView {
 public:
  using QWebEngineView::QWebEngineView;

 protected:
  void contextMenuEvent(QContextMenuEvent* event) override {
    const QWebEngineContextMenuRequest* request = lastContextMenuRequest();
    if (!request || (!request->isContentEditable() && request->selectedText().isEmpty())) return;
    QMenu* menu = createStandardContextMenu();  // deletes itself when closed
    QList<QAction*> editing;
    for (const auto action :
         {QWebEnginePage::Undo, QWebEnginePage::Redo, QWebEnginePage::Cut, QWebEnginePage::Copy,
          QWebEnginePage::Paste, QWebEnginePage::PasteAndMatchStyle, QWebEnginePage::SelectAll,
          QWebEnginePage::Unselect})
      editing.append(page()->action(action));
    for (QAction* action : menu->actions())
      if (!action->isSeparator() && !editing.contains(action)) menu->removeAction(action);
    const auto actions = menu->actions();
    if (std::all_of(actions.begin(), actions.end(), [](QAction* a) { return a->isSeparator(); })) {
      menu->deleteLater();
      return;
    }
    menu->popup(event->globalPos());
  }
};

QString readResource(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

QWebEngineScript pageScript(const QString& name, const QString& source) {
  QWebEngineScript script;
  script.setName(name);
  script.setSourceCode(source);
  script.setInjectionPoint(QWebEngineScript::DocumentCreation);
  script.setWorldId(QWebEngineScript::MainWorld);
  script.setRunsOnSubFrames(false);
  return script;
}

}  // namespace

ShellWindow::ShellWindow(QWebEngineProfile* profile, const QUrl& origin, BridgeObject* bridge)
    : origin_(origin), bridge_(bridge) {
  setObjectName(QStringLiteral("main"));
  setWindowTitle(
      QString::fromUtf8(kProductName.data(), static_cast<qsizetype>(kProductName.size())));
  view_ = new ShellView(this);
  page_ = new ShellPage(profile, origin, view_);
  view_->setPage(page_);
  setCentralWidget(view_);
}

bool ShellWindow::installBridge(QString* error) {
  auto* channel = new QWebChannel(page_);
  channel->registerObject(QStringLiteral("shell"), bridge_);
  page_->setWebChannel(channel, QWebEngineScript::MainWorld);
  const QString qwebchannel = readResource(QStringLiteral(":/qtwebchannel/qwebchannel.js"));
  const QString bridgeJs = readResource(QStringLiteral(":/tessivo/bridge.js"));
  const QString linkJs = readResource(QStringLiteral(":/tessivo/link_click.js"));
  if (qwebchannel.isEmpty() || bridgeJs.isEmpty() || linkJs.isEmpty()) {
    *error = QStringLiteral("the bridge scripts are missing from the executable");
    return false;
  }
  // One function around both, so QWebChannel never becomes a global of the page.
  page_->scripts().insert(
      pageScript(QStringLiteral("tessivo-bridge"), QStringLiteral("(function () {\n") +
                                                       qwebchannel + QStringLiteral("\n") +
                                                       bridgeJs + QStringLiteral("\n})();")));
  page_->scripts().insert(pageScript(QStringLiteral("tessivo-link-click"), linkJs));
  return true;
}

void ShellWindow::open() {
  resize(1280, 720);
  setMinimumSize(1024, 576);
  if (const QScreen* screen = QGuiApplication::primaryScreen()) {
    QRect frame(QPoint(), size());
    frame.moveCenter(screen->availableGeometry().center());
    move(frame.topLeft());
  }
  page_->load(origin_);
  show();
  raise();
  activateWindow();
  view_->setFocus();
}

void ShellWindow::closePage() {
  if (!view_) return;
  takeCentralWidget();
  delete view_;  // and with it the page, its channel and its behaviours
  view_ = nullptr;
  page_ = nullptr;
}

}  // namespace tessivo::host
