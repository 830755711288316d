#include "bridge_object.h"

#include <QDesktopServices>
#include <QUrl>

namespace tessivo::host {

void BridgeObject::invoke(int id, const QString& command, const QString& argsJson) {
  const auto args = nlohmann::json::parse(argsJson.toStdString(), nullptr, false);
  if (args.is_discarded()) {
    emit reply(id, false,
               QString::fromStdString(
                   nlohmann::json("command arguments must be plain JSON values").dump()));
    return;
  }
  const auto result = runCommand(command.toStdString(), args, *this);
  if (result.ok && command == QLatin1String("shell.restart")) return;  // it does not return
  const auto json = result.ok ? result.value.dump() : nlohmann::json(result.error).dump();
  emit reply(id, result.ok, QString::fromStdString(json));
}

bool BridgeObject::openInBrowser(const std::string& url) {
  // The URL passed the scope check; Qt hands it to the desktop's opener (xdg-open,
  // or the shell's default handler on Windows) as one argument, never via a shell.
  const QUrl parsed(QString::fromStdString(url), QUrl::StrictMode);
  if (!parsed.isValid()) return false;
  return QDesktopServices::openUrl(parsed);
}

void BridgeObject::requestRestart() {
  emit restartRequested();
}

}  // namespace tessivo::host
