// The version this executable reports and the updater compares against (identity.h).
#include "identity.h"

namespace tessivo::host {

std::string_view appVersion() { return TESSIVO_APP_VERSION; }

}  // namespace tessivo::host
