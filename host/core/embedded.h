// What the build step generates from the interface's build (dist/) and the build-time
// deployment settings: the asset table and the values the policy is made from.
#pragma once

#include <span>
#include <string_view>

#include "assets.h"

namespace tessivo::host {

struct BuildSettings {
  std::string_view backendOrigin;  // origin of SUPABASE_URL, empty when unset or unusable
  std::string_view mediaDomain;    // empty when calls are signalled through the backend
  // The release document's https URL (UPDATE_ENDPOINT); empty: updates are not available.
  std::string_view updateEndpoint;
  // The maker's minisign public key (UPDATE_PUBLIC_KEY): base64 of its .pub file.
  std::string_view updatePublicKey;
  // The media server's own ws(s) origin (MEDIA_ORIGIN), or empty.
  std::string_view mediaOrigin;
};

std::span<const EmbeddedAsset> embeddedAssets();
// The window icon in its sizes ("/icons/32x32.png", ...), PNG.
std::span<const EmbeddedAsset> bundleIcons();
BuildSettings buildSettings();

}  // namespace tessivo::host
