// Prints the desktop host's content security policy for a backend origin, a media domain
// and a media origin (arguments 1 to 3, any may be empty), so the test server's copy can be
// compared with it.
#include "csp.h"

#include <iostream>

int main(int argc, char** argv) {
  tessivo::host::CspSettings settings;
  settings.backendOrigin = argc > 1 ? argv[1] : "";
  settings.mediaDomain = argc > 2 ? argv[2] : "";
  settings.mediaOrigin = argc > 3 ? argv[3] : "";
  std::cout << tessivo::host::contentSecurityPolicy(settings);
  return 0;
}
