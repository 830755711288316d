// The Qt WebEngine window backend.
//
// Why a loopback server and not a custom URL scheme: Qt WebEngine 6.4 can serve a
// custom scheme, but fetch() cannot read it (the background-removal worker fetches
// its own model runtime), its replies carry no headers (so the policy could only be
// a <meta> tag, which does not reach workers) and it cannot read request bodies. A
// server on 127.0.0.1 answers with real headers, fetch() works, and 127.0.0.1 is a
// secure context, so the microphone, crypto.subtle and Cache Storage all work. The
// price is that the port is part of the origin: it is a constant (kAssetPort) that
// never changes between versions, since device storage is bound to the origin. The
// server only ever answers with the embedded files; the bridge is not on it.
#include "asset_server.h"
#include "bridge_object.h"
#include "csp.h"
#include "downloads.h"
#include "embedded.h"
#include "identity.h"
#include "shell.h"
#include "shell_page.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QIcon>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLockFile>
#include <QMainWindow>
#include <QMenu>
#include <QPixmap>
#include <QScreen>
#include <QSet>
#include <QStandardPaths>
#include <QTimer>
#include <QWebChannel>
#include <QWebEngineContextMenuRequest>
#include <QWebEngineDownloadRequest>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWebEngineSettings>
#include <QWebEngineView>
#include <QWheelEvent>
#include <QtDebug>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <vector>

#ifdef _WIN32
#include <process.h>
#else
#include <QSocketNotifier>
#include <csignal>
#include <sys/socket.h>
#include <unistd.h>
#endif

namespace tessivo::host {
namespace {

QString qs(std::string_view s) {
  return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size()));
}

int startFailure(const QString& reason) {
  std::fprintf(stderr, "%s: %s\n", kStartFailure.data(), reason.toLocal8Bit().constData());
  return 1;
}

// Until the window is up, a fatal Qt message (no display, no OpenGL, …) is a start
// failure and says so in the product's words.
bool g_started = false;
QtMessageHandler g_defaultHandler = nullptr;
void messageHandler(QtMsgType type, const QMessageLogContext& context, const QString& message) {
  if (type == QtFatalMsg && !g_started) {
    std::fprintf(stderr, "%s: %s\n", kStartFailure.data(), message.toLocal8Bit().constData());
    std::_Exit(1);
  }
  g_defaultHandler(type, context, message);
}

std::optional<quint16> assetPort() {
  const QByteArray value = qgetenv("TESSIVO_HOST_PORT");
  if (value.isEmpty()) return kAssetPort;
  bool ok = false;
  const uint port = value.toUInt(&ok);
  if (!ok || port == 0 || port > 65535) return std::nullopt;
  return static_cast<quint16>(port);
}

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

// Saves what the page downloads into the user's Downloads folder under a cleaned-up
// name that replaces nothing: not a file already there, nor one still downloading.
class DownloadKeeper : public QObject {
 public:
  DownloadKeeper(QWebEngineProfile* profile, const QWebEnginePage* page) : QObject(profile) {
    connect(profile, &QWebEngineProfile::downloadRequested, this,
            [this, page](QWebEngineDownloadRequest* download) { place(download, page); });
  }

 private:
  void place(QWebEngineDownloadRequest* download, const QWebEnginePage* page) {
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
    const QString suggested = download->suggestedFileName().isEmpty()
                                  ? download->downloadFileName()
                                  : download->suggestedFileName();
    const std::string name = uniqueDownloadName(
        sanitizeDownloadName(suggested.toStdString()), [&](const std::string& candidate) {
          const QString path = folder + QLatin1Char('/') + QString::fromStdString(candidate);
          return active_.contains(path) || QFileInfo::exists(path) || QFileInfo(path).isSymLink();
        });
    if (name.empty()) {
      download->cancel();
      return;
    }
    const QString path = folder + QLatin1Char('/') + QString::fromStdString(name);
    active_.insert(path);
    connect(download, &QWebEngineDownloadRequest::isFinishedChanged, this,
            [this, path] { active_.remove(path); });
    download->setDownloadDirectory(folder);
    download->setDownloadFileName(QString::fromStdString(name));
    download->accept();
  }

  QSet<QString> active_;
};

// The engine zooms the page on Ctrl+wheel (it has no zoom hot keys of its own); the
// interface is laid out for one zoom level, so those wheel events stop here.
class NoWheelZoom : public QObject {
 public:
  explicit NoWheelZoom(QWidget* view) : QObject(view), view_(view) {}

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() != QEvent::Wheel ||
        !(static_cast<QWheelEvent*>(event)->modifiers() & Qt::ControlModifier))
      return false;
    auto* widget = qobject_cast<QWidget*>(watched);
    return widget && (widget == view_ || view_->isAncestorOf(widget));
  }

 private:
  QWidget* view_;
};

// The page cancels the context menu wherever it has none to offer; where it lets one
// through (in a field, on selected text) the user gets the engine's menu with only its
// editing commands, so copy and paste work. The rest of that menu ("view source",
// "back", "save page", "open in new window", …) makes no sense in the program.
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

QIcon windowIcon() {
  QIcon icon;
  for (const auto& asset : bundleIcons()) {
    QPixmap pixmap;
    if (const auto png = decompressAsset(asset);
        png && pixmap.loadFromData(reinterpret_cast<const uchar*>(png->data()),
                                   static_cast<uint>(png->size()), "PNG"))
      icon.addPixmap(pixmap);
  }
  return icon;
}

// A second start while the window is open brings that window to the front instead:
// two processes on one storage folder would block each other.
QString instanceSocketName(const QString& dataFolder) {
  const auto hash = QCryptographicHash::hash(dataFolder.toUtf8(), QCryptographicHash::Sha256);
  return QStringLiteral("velmora-quessa-tessivo-") + QString::fromLatin1(hash.toHex().left(24));
}

bool signalRunningInstance(const QString& name) {
  QLocalSocket socket;
  socket.connectToServer(name);
  if (!socket.waitForConnected(2000)) return false;
  socket.write("activate\n");
  socket.waitForBytesWritten(2000);
  socket.disconnectFromServer();
  return true;
}

#ifndef _WIN32
// SIGTERM and SIGINT (logout, shutdown, Ctrl-C in a terminal) close the window the
// ordinary way, so the web view writes its storage to disk before the process ends.
int g_signalPipe[2] = {-1, -1};
void onTerminationSignal(int) {
  const char byte = 1;
  [[maybe_unused]] auto n = ::write(g_signalPipe[1], &byte, 1);
}

void closeOnTerminationSignals(QWidget& window) {
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, g_signalPipe) != 0) return;
  auto* notifier = new QSocketNotifier(g_signalPipe[0], QSocketNotifier::Read, &window);
  QObject::connect(notifier, &QSocketNotifier::activated, &window, [&window] {
    char byte;
    [[maybe_unused]] auto n = ::read(g_signalPipe[0], &byte, 1);
    window.close();
  });
  struct sigaction action = {};
  action.sa_handler = onTerminationSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  ::sigaction(SIGTERM, &action, nullptr);
  ::sigaction(SIGINT, &action, nullptr);
}
#endif

struct Outcome {
  int exitCode = 0;
  bool restart = false;
};

Outcome runWindow(QApplication& app) {
  // The user's data folder (~/.local/share, %LOCALAPPDATA%); TESSIVO_HOST_DATA_HOME
  // puts it elsewhere for a development checkout without touching XDG_DATA_HOME, which
  // the system browser started for a link would inherit.
  const QString dataHome = qEnvironmentVariableIsEmpty("TESSIVO_HOST_DATA_HOME")
                               ? QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation)
                               : qEnvironmentVariable("TESSIVO_HOST_DATA_HOME");
  const QString dataFolder = dataHome + QLatin1Char('/') + qs(kAppIdentifier);
  if (!QDir().mkpath(dataFolder))
    return {startFailure(QStringLiteral("cannot create the data folder ") + dataFolder)};

  QLockFile lock(dataFolder + QStringLiteral("/instance.lock"));
  lock.setStaleLockTime(0);  // stale only when the process that holds it is gone
  const QString socketName = instanceSocketName(dataFolder);
  if (!lock.tryLock(0)) {
    if (lock.error() != QLockFile::LockFailedError)
      return {startFailure(QStringLiteral("cannot lock the data folder ") + dataFolder)};
    if (signalRunningInstance(socketName)) {
      std::fprintf(stderr, "%s is already running; its window was brought to the front\n",
                   kProductName.data());
      return {0};
    }
    return {startFailure(QStringLiteral("another instance holds ") + lock.fileName())};
  }

  const auto port = assetPort();
  if (!port) return {startFailure(QStringLiteral("TESSIVO_HOST_PORT is not a port number"))};
  const AssetCatalog catalog(embeddedAssets());
  if (!catalog.find("/index.html"))
    return {startFailure(QStringLiteral("the executable holds no interface (index.html)"))};
  const auto settings = buildSettings();
  AssetServer server(catalog,
                     contentSecurityPolicy({std::string(settings.backendOrigin),
                                            std::string(settings.mediaDomain)}));
  QString error;
  if (!server.listen(*port, &error)) return {startFailure(error)};
  const QUrl origin(server.origin());

  // A named profile keeps local storage, IndexedDB, Cache Storage and cookies on
  // disk in the data folder, so they survive restarts. The HTTP cache stays in
  // memory: the files come from this executable, and a disk cache could outlive an
  // update.
  auto profile = std::make_unique<QWebEngineProfile>(qs(kAppIdentifier));
  profile->setPersistentStoragePath(dataFolder + QStringLiteral("/web"));
  profile->setCachePath(dataFolder + QStringLiteral("/web-cache"));
  profile->setHttpCacheType(QWebEngineProfile::MemoryHttpCache);
  profile->setPersistentCookiesPolicy(QWebEngineProfile::AllowPersistentCookies);
  profile->setSpellCheckEnabled(false);

  auto* web = profile->settings();
  web->setAttribute(QWebEngineSettings::LocalStorageEnabled, true);
  web->setAttribute(QWebEngineSettings::PluginsEnabled, false);
  web->setAttribute(QWebEngineSettings::PdfViewerEnabled, false);
  web->setAttribute(QWebEngineSettings::FullScreenSupportEnabled, false);
  web->setAttribute(QWebEngineSettings::ScreenCaptureEnabled, false);
  web->setAttribute(QWebEngineSettings::JavascriptCanOpenWindows, false);
  web->setAttribute(QWebEngineSettings::JavascriptCanAccessClipboard, true);
  // Incoming call audio must play without a click first.
  web->setAttribute(QWebEngineSettings::PlaybackRequiresUserGesture, false);
  // Files dropped where the page does not take them must not replace the interface.
  web->setAttribute(QWebEngineSettings::NavigateOnDropEnabled, false);

  QApplication::setWindowIcon(windowIcon());
  QMainWindow window;
  window.setObjectName(QStringLiteral("main"));
  window.setWindowTitle(qs(kProductName));
  auto* view = new ShellView(&window);
  auto* page = new ShellPage(profile.get(), origin, view);
  view->setPage(page);
  window.setCentralWidget(view);

  auto* bridge = new BridgeObject(page);
  auto* channel = new QWebChannel(page);
  channel->registerObject(QStringLiteral("shell"), bridge);
  page->setWebChannel(channel, QWebEngineScript::MainWorld);
  const QString qwebchannel = readResource(QStringLiteral(":/qtwebchannel/qwebchannel.js"));
  const QString bridgeJs = readResource(QStringLiteral(":/tessivo/bridge.js"));
  const QString linkJs = readResource(QStringLiteral(":/tessivo/link_click.js"));
  if (qwebchannel.isEmpty() || bridgeJs.isEmpty() || linkJs.isEmpty())
    return {startFailure(QStringLiteral("the bridge scripts are missing from the executable"))};
  page->scripts().insert(pageScript(QStringLiteral("tessivo-bridge"),
                                    QStringLiteral("(function () {\n") + qwebchannel +
                                        QStringLiteral("\n") + bridgeJs +
                                        QStringLiteral("\n})();")));
  page->scripts().insert(pageScript(QStringLiteral("tessivo-link-click"), linkJs));

  // The microphone, for calls, and only for the interface's own origin.
  QObject::connect(page, &QWebEnginePage::featurePermissionRequested, page,
                   [page](const QUrl& securityOrigin, QWebEnginePage::Feature feature) {
                     const bool grant = feature == QWebEnginePage::MediaAudioCapture &&
                                        page->isOwnOrigin(securityOrigin);
                     page->setFeaturePermission(securityOrigin, feature,
                                                grant ? QWebEnginePage::PermissionGrantedByUser
                                                      : QWebEnginePage::PermissionDeniedByUser);
                   });
  new DownloadKeeper(profile.get(), page);

  app.installEventFilter(new NoWheelZoom(view));

  // A crashed renderer would leave a blank window; load the interface again, but
  // not in a loop if it keeps crashing.
  auto crashes = std::make_shared<std::vector<qint64>>();
  QObject::connect(page, &QWebEnginePage::renderProcessTerminated, page,
                   [page, crashes, origin](QWebEnginePage::RenderProcessTerminationStatus status,
                                           int code) {
                     if (status == QWebEnginePage::NormalTerminationStatus) return;
                     qWarning().noquote() << "the page's renderer stopped (status" << status
                                          << "code" << code << ")";
                     const qint64 now = QDateTime::currentMSecsSinceEpoch();
                     std::erase_if(*crashes, [now](qint64 t) { return now - t > 60000; });
                     crashes->push_back(now);
                     if (crashes->size() <= 3)
                       QTimer::singleShot(1000, page, [page, origin] { page->load(origin); });
                   });

  bool restart = false;
  QObject::connect(bridge, &BridgeObject::restartRequested, &app, [&] {
    restart = true;
    window.close();
  });

  QLocalServer::removeServer(socketName);  // left over from a crash; we hold the lock
  QLocalServer instances;
  instances.setSocketOptions(QLocalServer::UserAccessOption);
  QObject::connect(&instances, &QLocalServer::newConnection, &window, [&] {
    while (QLocalSocket* socket = instances.nextPendingConnection()) {
      QObject::connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
      if (window.isMinimized()) window.showNormal();
      window.raise();
      window.activateWindow();
    }
  });
  if (!instances.listen(socketName))
    qWarning().noquote() << "a second start cannot find this window:" << instances.errorString();

  window.resize(1280, 720);
  window.setMinimumSize(1024, 576);
  if (const QScreen* screen = app.primaryScreen()) {
    QRect frame(QPoint(), window.size());
    frame.moveCenter(screen->availableGeometry().center());
    window.move(frame.topLeft());
  }
#ifndef _WIN32
  closeOnTerminationSignals(window);
#endif
  page->load(origin);
  window.show();
  window.raise();
  window.activateWindow();
  view->setFocus();
  g_started = true;

  const int code = app.exec();
  // The page and its scripts go before the profile, the profile before the lock.
  window.takeCentralWidget();
  delete view;
  profile.reset();
  lock.unlock();
  return {code, restart};
}

}  // namespace

int runShell(int argc, char** argv) {
  g_defaultHandler = qInstallMessageHandler(messageHandler);
#ifndef _WIN32
  // Chromium's sandbox refuses to run as root (tests, CI containers); a normal
  // user's run keeps it.
  if (geteuid() == 0 && qEnvironmentVariableIsEmpty("QTWEBENGINE_DISABLE_SANDBOX"))
    qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
#endif
  QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
  QCoreApplication::setApplicationName(qs(kProductName));
  QCoreApplication::setApplicationVersion(qs(kVersion));
  QGuiApplication::setDesktopFileName(qs(kAppIdentifier));

  // Chromium reads its switches from the command line: no pinch zoom.
  std::vector<char*> args(argv, argv + argc);
  char disablePinch[] = "--disable-pinch";
  args.push_back(disablePinch);
  args.push_back(nullptr);
  int qtArgc = argc + 1;

  Outcome outcome;
  QByteArray executable;
  {
    QApplication app(qtArgc, args.data());
    // Taken now: after an update has replaced the file, the restart must run the file
    // at this path, not the image this process was started from.
    executable = QFile::encodeName(QCoreApplication::applicationFilePath());
    outcome = runWindow(app);
  }
  if (!outcome.restart) return outcome.exitCode;

  // Everything is torn down and the storage written: become a fresh copy of ourselves,
  // in the same process, so whoever started us (a terminal, ./run) keeps waiting on it.
  std::fflush(nullptr);
#ifdef _WIN32
  _execv(executable.constData(), argv);
#else
  execv(executable.constData(), argv);
#endif
  return startFailure(QStringLiteral("could not restart"));
}

}  // namespace tessivo::host
