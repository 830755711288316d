# The C++ programs (host, backend) and their unit tests, and a second build of the
# unit tests under AddressSanitizer and UndefinedBehaviorSanitizer.
cmake -S . -B "$TESSIVO_BUILD/native" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$TESSIVO_BUILD/native"
cmake -S . -B "$TESSIVO_BUILD/sanitize" -G Ninja -DCMAKE_BUILD_TYPE=Debug \
  -DTESSIVO_SANITIZE=ON -DTESSIVO_BUILD_HOST=OFF >/dev/null
cmake --build "$TESSIVO_BUILD/sanitize"
