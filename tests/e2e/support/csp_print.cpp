// Prints the desktop host's content security policy for a backend origin and a media
// domain (arguments 1 and 2, either may be empty), so the test server's copy can be
// compared with it.
#include "csp.h"

#include <iostream>

int main(int argc, char** argv) {
  tessivo::host::CspSettings settings;
  settings.backendOrigin = argc > 1 ? argv[1] : "";
  settings.mediaDomain = argc > 2 ? argv[2] : "";
  std::cout << tessivo::host::contentSecurityPolicy(settings);
  return 0;
}
