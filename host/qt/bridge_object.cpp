/*
 * Carries the page's calls into runCommand and sends the answers back as signals. invoke() parses
 * the argument JSON, and runCommand calls back through the ShellActions methods below. Every
 * result is then posted to the main thread before reply is emitted. The update methods forward to
 * the updater, whose callbacks may run on its threads, so they also reach signals only through
 * onMainThread.
 */
#include "bridge_object.h"

#include <QDesktopServices>
#include <QMetaObject>
#include <QUrl>

namespace tessivo::host {

BridgeObject::BridgeObject(update::UpdaterSettings updates, QObject* parent)
    : QObject(parent), updater_(std::make_unique<update::Updater>(std::move(updates))) {}

BridgeObject::~BridgeObject() {
  // Its threads post to this object: they must be gone while it still stands.
  updater_.reset();
}

void BridgeObject::onMainThread(std::function<void()> work) {
  // A queued invocation runs `work` in this object's thread event loop, behind anything posted
  // earlier. This keeps replies and progress messages in the order they were made.
  QMetaObject::invokeMethod(this, std::move(work), Qt::QueuedConnection);
}

void BridgeObject::invoke(int id, const QString& command, const QString& argsJson) {
  // Parsing without a callback and with exceptions off yields a discarded value on malformed input
  // instead of throwing.
  const auto args = nlohmann::json::parse(argsJson.toStdString(), nullptr, false);
  if (args.is_discarded()) {
    emit reply(id, false,
               QString::fromStdString(
                   nlohmann::json("command arguments must be plain JSON values").dump()));
    return;
  }
  const bool restart = command == QLatin1String("shell.restart");
  runCommand(command.toStdString(), args, *this, [this, id, restart](CommandResult result) {
    if (result.ok && restart) return;  // it does not return
    // An error sentence is dumped as a JSON string, so the page always receives valid JSON whether
    // ok is true or false.
    const auto json = result.ok ? result.value.dump() : nlohmann::json(result.error).dump();
    onMainThread(
        [this, id, ok = result.ok, json] { emit reply(id, ok, QString::fromStdString(json)); });
  });
}

bool BridgeObject::openInBrowser(const std::string& url) {
  // The URL passed the scope check; Qt hands it to the desktop's opener (xdg-open,
  // or the shell's default handler on Windows) as one argument, never via a shell.
  const QUrl parsed(QString::fromStdString(url), QUrl::StrictMode);
  // StrictMode makes QUrl refuse malformed input instead of repairing it, and an invalid URL is
  // reported as a failure without reaching the opener.
  if (!parsed.isValid()) return false;
  return QDesktopServices::openUrl(parsed);
}

void BridgeObject::requestRestart() {
  emit restartRequested();
}

void BridgeObject::checkUpdate(CheckUpdateArgs args, Reply reply) {
  updater_->check(args.timeout, std::move(args.headers),
                  [reply = std::move(reply)](update::Result<nlohmann::json> answer) {
                    // A success carries the updater's JSON as the value; a failure carries its
                    // error text with a null value.
                    reply(answer ? CommandResult{true, std::move(*answer), {}}
                                 : CommandResult{false, nullptr, answer.error()});
                  });
}

void BridgeObject::installUpdate(InstallUpdateArgs args, Reply reply) {
  const int channel = args.channel;
  updater_->install(
      args.handle, std::move(args.headers),
      [this, channel](const nlohmann::json& event) {
        // The event is serialised on the updater's thread and the string is copied into the posted
        // work, so `event` need not outlive this callback.
        onMainThread([this, channel, json = QString::fromStdString(event.dump())] {
          emit channelMessage(channel, json);
        });
      },
      [this, reply = std::move(reply)](update::Result<update::Installed> answer) {
        // When the process must end, no reply is sent; the page instead sees quitRequested from
        // the main thread.
        if (answer && answer->processMustEnd) {
          onMainThread([this] { emit quitRequested(); });
          return;
        }
        reply(answer ? CommandResult{true, nullptr, {}}
                     : CommandResult{false, nullptr, answer.error()});
      });
}

}  // namespace tessivo::host
