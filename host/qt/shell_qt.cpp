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
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QIcon>
#include <QPixmap>
#include <QStandardPaths>
#include <QtDebug>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <system_error>
#include <vector>

#include "asset_server.h"
#include "bridge_object.h"
#include "csp.h"
#include "embedded.h"
#include "identity.h"
#include "page_behaviours.h"
#include "shell.h"
#include "shell_window.h"
#include "single_instance.h"
#include "url_scope.h"
#include "web_profile.h"

#ifdef _WIN32
#include <process.h>
#else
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

// Without a graphics device, OpenGL on Linux is Mesa's software renderer (llvmpipe): it
// maps LLVM and its driver into the host process (about 85 MB there with a conversation
// open) and draws no faster than Qt Quick's own software renderer, with which the engine
// composites in software too. Such a machine also draws the page with its processor, so
// the engine is told to keep its caches and tiles small (its low-end mode: about 40 to
// 75 MB less in the page's process). With a device (/dev/dri, NVIDIA's driver) nothing
// changes: OpenGL is what keeps scrolling and calls smooth there. A Qt Quick backend the
// user chose (QT_QUICK_BACKEND, e.g. `rhi` for the OpenGL path) wins.
#if defined(Q_OS_LINUX)
bool hasGraphicsDevice() {
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/dev/dri", ec)) {
    const auto name = entry.path().filename().string();
    if (name.starts_with("card") || name.starts_with("renderD")) return true;
  }
  return std::filesystem::exists("/dev/nvidiactl", ec);
}
#endif

// True when the software path was chosen.
bool preferSoftwareRenderingWithoutGpu() {
#if defined(Q_OS_LINUX)
  // "software" may be this program's own choice, inherited by the copy an update restarts.
  const QByteArray chosen = qgetenv("QT_QUICK_BACKEND");
  if ((!chosen.isEmpty() && chosen != "software") ||
      !qEnvironmentVariableIsEmpty("QMLSCENE_DEVICE"))
    return false;
  if (hasGraphicsDevice()) return false;
  qputenv("QT_QUICK_BACKEND", "software");
  return true;
#else
  return false;
#endif
}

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

// The user's data folder (~/.local/share, %LOCALAPPDATA%) + the application identifier;
// TESSIVO_HOST_DATA_HOME puts it elsewhere for a development checkout without touching
// XDG_DATA_HOME, which the system browser started for a link would inherit.
QString dataFolder(QString* error) {
  const QString home = qEnvironmentVariableIsEmpty("TESSIVO_HOST_DATA_HOME")
                           ? QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation)
                           : qEnvironmentVariable("TESSIVO_HOST_DATA_HOME");
  const QString folder = home + QLatin1Char('/') + qs(kAppIdentifier);
  if (QDir().mkpath(folder)) return folder;
  *error = QStringLiteral("cannot create the data folder ") + folder;
  return {};
}

// Where the page comes from: the interface files stored in this executable, served on
// the fixed loopback port (TESSIVO_HOST_PORT moves it), or, in development
// (TESSIVO_HOST_DEV_SERVER), the interface's development server on this machine, which
// serves the source with hot reload.
class InterfaceSource {
 public:
  bool start(QString* error) {
    if (!qEnvironmentVariableIsEmpty("TESSIVO_HOST_DEV_SERVER")) return useDevServer(error);
    const auto port = assetPort();
    if (!port) {
      *error = QStringLiteral("TESSIVO_HOST_PORT is not a port number");
      return false;
    }
    const AssetCatalog catalog(embeddedAssets());
    if (!catalog.find("/index.html")) {
      *error = QStringLiteral("the executable holds no interface (index.html)");
      return false;
    }
    const auto settings = buildSettings();
    server_ = std::make_unique<AssetServer>(
        catalog, contentSecurityPolicy({std::string(settings.backendOrigin),
                                        std::string(settings.mediaDomain),
                                        std::string(settings.mediaOrigin)}));
    if (!server_->listen(*port, error)) return false;
    origin_ = QUrl(server_->origin());
    return true;
  }

  QUrl origin() const { return origin_; }

 private:
  static std::optional<quint16> assetPort() {
    const QByteArray value = qgetenv("TESSIVO_HOST_PORT");
    if (value.isEmpty()) return kAssetPort;
    bool ok = false;
    const uint port = value.toUInt(&ok);
    if (!ok || port == 0 || port > 65535) return std::nullopt;
    return static_cast<quint16>(port);
  }

  bool useDevServer(QString* error) {
    const auto origin = devServerOrigin(qgetenv("TESSIVO_HOST_DEV_SERVER").toStdString());
    if (!origin) {
      *error = QStringLiteral(
          "TESSIVO_HOST_DEV_SERVER must be http://localhost:<port> (or 127.0.0.1, [::1])");
      return false;
    }
    origin_ = QUrl(QString::fromStdString(*origin));
    qInfo().noquote() << "development mode: the interface comes from" << origin_.toString();
    return true;
  }

  std::unique_ptr<AssetServer> server_;
  QUrl origin_;
};

std::filesystem::path localPath(const QString& path) {
#ifdef _WIN32
  return std::filesystem::path(path.toStdWString());
#else
  return std::filesystem::path(QFile::encodeName(path).toStdString());
#endif
}

// The updater's settings: the deployment values built in, this program's version and file,
// and, for the end-to-end test only, TESSIVO_TEST_UPDATE_CA: a certificate authority the
// updater trusts for servers on this machine (never for any other host).
update::UpdaterSettings updaterSettings(const QString& executable) {
  const auto build = buildSettings();
  update::UpdaterSettings settings;
  settings.endpoint = std::string(build.updateEndpoint);
  settings.publicKey = std::string(build.updatePublicKey);
  settings.runningVersion = std::string(appVersion());
  settings.executable = localPath(executable);
  if (!qEnvironmentVariableIsEmpty("TESSIVO_TEST_UPDATE_CA")) {
    settings.testAuthority = localPath(qEnvironmentVariable("TESSIVO_TEST_UPDATE_CA"));
    qWarning().noquote() << "test setting: update servers on this machine are trusted with"
                         << qEnvironmentVariable("TESSIVO_TEST_UPDATE_CA");
  }
  return settings;
}

struct Outcome {
  int exitCode = 0;
  bool restart = false;
};

// `executable`: this program's file, which an update replaces.
Outcome runWindow(QApplication& app, const QString& executable) {
  QString error;
  const QString folder = dataFolder(&error);
  if (folder.isEmpty()) return {startFailure(error)};

  SingleInstance instance(folder);
  switch (instance.claim(&error)) {
    case SingleInstance::Claim::kOwner:
      break;
    case SingleInstance::Claim::kAlreadyRunning:
      std::fprintf(stderr, "%s is already running; its window was brought to the front\n",
                   kProductName.data());
      return {0};
    case SingleInstance::Claim::kFailed:
      return {startFailure(error)};
  }

  InterfaceSource source;
  if (!source.start(&error)) return {startFailure(error)};

  // Declared in this order so they go in reverse: the window and its page, then the
  // bridge, the profile, and last the data folder's lock.
  const auto profile = makeWebProfile(folder);
  BridgeObject bridge(updaterSettings(executable));
  QApplication::setWindowIcon(windowIcon());
  ShellWindow window(profile.get(), source.origin(), &bridge);
  if (!window.installBridge(&error)) return {startFailure(error)};
  new MicrophoneGrant(window.page());
  new CrashReload(window.page(), source.origin());
  new DownloadKeeper(profile.get(), window.page());
  new CloseOnTerminationSignals(&window);
  app.installEventFilter(new NoWheelZoom(window.view()));

  bool restart = false;
  QObject::connect(&bridge, &BridgeObject::restartRequested, &window, [&] {
    restart = true;
    window.close();
  });
  QObject::connect(&bridge, &BridgeObject::quitRequested, &window, [&] { window.close(); });
  instance.raiseOnKnock(&window);

  window.open();
  g_started = true;
  const int code = app.exec();
  window.closePage();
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
  const bool software = preferSoftwareRenderingWithoutGpu();
  QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
  QCoreApplication::setApplicationName(qs(kProductName));
  QCoreApplication::setApplicationVersion(qs(appVersion()));
  QGuiApplication::setDesktopFileName(qs(kAppIdentifier));

  // Chromium reads its switches from the command line, after Qt WebEngine's marker (without
  // it they are not passed on): no pinch zoom, and the low-end mode on the software path
  // (above).
  std::vector<char*> args(argv, argv + argc);
  char engineArgs[] = "--webEngineArgs";
  char disablePinch[] = "--disable-pinch";
  char lowEnd[] = "--enable-low-end-device-mode";
  args.push_back(engineArgs);
  args.push_back(disablePinch);
  if (software) args.push_back(lowEnd);
  int qtArgc = static_cast<int>(args.size());
  args.push_back(nullptr);

  Outcome outcome;
  QByteArray executable;
  {
    QApplication app(qtArgc, args.data());
    // Taken now: after an update has replaced the file, the restart must run the file
    // at this path, not the image this process was started from.
    const QString path = QCoreApplication::applicationFilePath();
    executable = QFile::encodeName(path);
    outcome = runWindow(app, path);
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
