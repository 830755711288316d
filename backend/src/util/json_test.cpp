#include "util/json.h"

#include <gtest/gtest.h>

#include <string>

namespace tessivo {
namespace {

std::string nested(int depth, std::string inner = "") {
  return std::string(depth, '[') + inner + std::string(depth, ']');
}

// One array of `n` elements.
std::string wide(int n) {
  std::string out = "[1";
  for (int i = 1; i < n; ++i) out += ",1";
  return out + "]";
}

TEST(Json, DepthIsBoundedBeforeAnythingIsBuilt) {
  struct Case {
    std::string name;
    std::string text;
    bool read;
  };
  const std::vector<Case> cases = {
      {"at the limit", nested(kMaxJsonDepth), true},
      {"one deeper", nested(kMaxJsonDepth + 1), false},
      {"200000 deep", nested(200000), false},
      {"brackets inside strings do not count", "[\"" + std::string(1000, '[') + "\"]", true},
      {"wide is fine", wide(9999), true},
      {"not JSON", "{\"a\":", false},
      {"two values", "{} {}", false},
      {"empty", "", false},
      {"a NUL after a value", std::string("0\0\xff{", 4), false},
      {"a NUL inside a string", std::string("[\"a\0b\"]", 7), false},
  };
  for (const auto& c : cases) {
    auto doc = parse_json(c.text);
    EXPECT_EQ(doc.has_value(), c.read) << c.name;
    EXPECT_EQ(acceptable_json(c.text), c.read) << c.name;
  }
  // Objects nest as deep as arrays do.
  std::string objects;
  for (int i = 0; i < kMaxJsonDepth + 1; ++i) objects += "{\"a\":";
  objects += "1" + std::string(kMaxJsonDepth + 1, '}');
  EXPECT_FALSE(parse_json(objects));
}

}  // namespace
}  // namespace tessivo
