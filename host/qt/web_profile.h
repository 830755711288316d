// The web view's profile: where the interface's device storage lives and what the
// engine may do for the page.
#pragma once

#include <QString>
#include <QWebEngineProfile>
#include <memory>

namespace tessivo::host {

// A named profile that keeps local storage, IndexedDB, Cache Storage and cookies on disk
// under `dataFolder`, so they survive restarts and updates, with the engine's features
// narrowed to what the interface uses. Destroy it before the data folder's lock goes, and
// after every page that uses it.
std::unique_ptr<QWebEngineProfile> makeWebProfile(const QString& dataFolder);

}  // namespace tessivo::host
