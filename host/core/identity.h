// The application's fixed identity: what the window, the data folder and the
// origin are named after. Changing any of these values after a release strands
// every user's device storage, so they are constants, not settings.
#pragma once

#include <cstdint>
#include <string_view>

namespace tessivo::host {

inline constexpr std::string_view kProductName = "Velmora Quessa Tessivo";
// The running program's version: the top-level CMake project's, which the interface's
// package.json matches. Defined in version.cpp, which each executable compiles for itself,
// so the update test can build the same program under the next version.
std::string_view appVersion();
inline constexpr std::string_view kDescription =
    "Velmora Quessa Tessivo - desktop chat, calls and file sharing that keeps working on a poor "
    "connection";
// Names the per-user data folder that holds the web view's storage.
inline constexpr std::string_view kAppIdentifier = "com.velmora.tessivo";

// The interface is served from http://127.0.0.1:<kAssetPort>. The port is part of
// the page's origin, and local storage, IndexedDB and Cache Storage are bound to
// that origin: it must stay the same in every version. (TESSIVO_HOST_PORT moves it
// for tests and for a second user on the same machine, who then has separate storage
// anyway.) It sits below the usual ephemeral ranges so outgoing connections never
// take it by chance.
inline constexpr std::uint16_t kAssetPort = 28615;
inline constexpr std::string_view kAssetHost = "127.0.0.1";

inline constexpr std::string_view kStartFailure = "error while starting Velmora Quessa Tessivo";

}  // namespace tessivo::host
