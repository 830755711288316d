# The REST query-string parser and planner under libFuzzer (clang, AddressSanitizer and
# UndefinedBehaviorSanitizer) for a bounded time. A finding fails the stage; its input
# is left under build/fuzz/ to replay with the same binary.
cmake -S . -B "$TESSIVO_BUILD/fuzz" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DTESSIVO_FUZZ=ON -DTESSIVO_BUILD_HOST=OFF >/dev/null
cmake --build "$TESSIVO_BUILD/fuzz" --target rest_query_fuzz
mkdir -p "$TESSIVO_BUILD/fuzz/rest_query_corpus"
"$TESSIVO_BUILD/fuzz/backend/rest_query_fuzz" -max_total_time="${TESSIVO_FUZZ_SECONDS:-60}" \
  -dict=backend/fuzz/rest_query.dict -artifact_prefix="$TESSIVO_BUILD/fuzz/" -print_final_stats=1 \
  "$TESSIVO_BUILD/fuzz/rest_query_corpus" backend/fuzz/corpus/rest_query 2>&1 | tail -15
