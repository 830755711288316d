# The parsers that take what clients send, under libFuzzer (clang, AddressSanitizer and
# UndefinedBehaviorSanitizer) for a bounded time each: the REST query string and planner,
# REST request bodies (the depth-limited JSON reading and the planner), and the realtime
# frame decoder. A finding fails the stage; its input is left under build/fuzz/ to replay
# with the same binary.
cmake -S . -B "$TESSIVO_BUILD/fuzz" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DTESSIVO_FUZZ=ON -DTESSIVO_BUILD_HOST=OFF >/dev/null
cmake --build "$TESSIVO_BUILD/fuzz" --target rest_query_fuzz rest_body_fuzz realtime_frame_fuzz
for target in rest_query rest_body realtime_frame; do
  log "fuzzing $target for ${TESSIVO_FUZZ_SECONDS:-60} s"
  mkdir -p "$TESSIVO_BUILD/fuzz/${target}_corpus"
  "$TESSIVO_BUILD/fuzz/backend/${target}_fuzz" -max_total_time="${TESSIVO_FUZZ_SECONDS:-60}" \
    -dict="backend/fuzz/$target.dict" -artifact_prefix="$TESSIVO_BUILD/fuzz/$target-" -print_final_stats=1 \
    "$TESSIVO_BUILD/fuzz/${target}_corpus" "backend/fuzz/corpus/$target" 2>&1 | tail -15
done
