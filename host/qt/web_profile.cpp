#include "web_profile.h"

#include <QWebEngineSettings>

#include "identity.h"

namespace tessivo::host {

std::unique_ptr<QWebEngineProfile> makeWebProfile(const QString& dataFolder) {
  auto profile = std::make_unique<QWebEngineProfile>(
      QString::fromUtf8(kAppIdentifier.data(), static_cast<qsizetype>(kAppIdentifier.size())));
  profile->setPersistentStoragePath(dataFolder + QStringLiteral("/web"));
  profile->setCachePath(dataFolder + QStringLiteral("/web-cache"));
  // The files come from this executable, and a disk cache could outlive an update.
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
  return profile;
}

}  // namespace tessivo::host
