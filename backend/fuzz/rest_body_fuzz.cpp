// libFuzzer target: request bodies. Every input is taken as the raw JSON body of a REST
// write or function call: the depth-limited reading every body in the server goes through,
// then the planner (rest/testing.h check_body). It aborts when a document deeper than the
// limit is read, when the planner answers anything but a client error, or when a planned
// statement's SQL holds a token that is neither the planner's nor the catalogue's.
//
//   build/fuzz/backend/rest_body_fuzz -max_total_time=60 backend/fuzz/corpus/rest_body
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "rest/testing.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const tessivo::rest::Catalogue catalogue = tessivo::rest::testing::test_catalogue();
  std::string_view body(reinterpret_cast<const char*>(data), size);
  std::string problem = tessivo::rest::testing::check_body(body, catalogue);
  if (!problem.empty()) {
    std::fprintf(stderr, "rest body check failed: %s\n", problem.c_str());
    std::abort();
  }
  return 0;
}
