# The C++ programs (host, backend) and their unit tests, and a second build of the
# unit tests under AddressSanitizer and UndefinedBehaviorSanitizer.
# A checkout that changes only the interface may point TESSIVO_BACKEND_BIN at a backend
# built in another checkout and skip this stage's builds (and so the C++ stages).
if [ -n "${TESSIVO_BACKEND_BIN:-}" ]; then
  log "native builds skipped: the backend is $TESSIVO_BACKEND_BIN"
else
  cmake -S . -B "$TESSIVO_BUILD/native" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  cmake --build "$TESSIVO_BUILD/native"
  # The release the host's update test installs: the program one patch version on.
  cmake --build "$TESSIVO_BUILD/native" --target velmora-quessa-tessivo-next
  cmake -S . -B "$TESSIVO_BUILD/sanitize" -G Ninja -DCMAKE_BUILD_TYPE=Debug \
    -DTESSIVO_SANITIZE=ON -DTESSIVO_BUILD_HOST=OFF >/dev/null
  cmake --build "$TESSIVO_BUILD/sanitize"
fi
