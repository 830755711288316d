// libFuzzer target: the REST query-string parser and planner. Every input is taken as a
// raw query string; the check (rest/testing.h) aborts when the parser or planner answers
// anything but a client error, or when a planned statement's SQL holds a token that is
// neither the planner's nor the catalogue's (request text must only ever be a bind
// parameter). Crashes, leaks and undefined behaviour are caught by the sanitizers.
//
//   build/fuzz/backend/rest_query_fuzz -max_total_time=60 backend/fuzz/corpus/rest_query
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "rest/testing.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const tessivo::rest::Catalogue catalogue = tessivo::rest::testing::test_catalogue();
  std::string_view query(reinterpret_cast<const char*>(data), size);
  std::string problem = tessivo::rest::testing::check_query(query, catalogue);
  if (!problem.empty()) {
    std::fprintf(stderr, "rest query check failed: %s\n", problem.c_str());
    std::abort();
  }
  return 0;
}
