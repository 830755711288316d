ctest --test-dir "$TESSIVO_BUILD/native" --output-on-failure -j2 -LE smoke
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
  ctest --test-dir "$TESSIVO_BUILD/sanitize" --output-on-failure -j2 -LE smoke
