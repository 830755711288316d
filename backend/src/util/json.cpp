#include "util/json.h"

namespace tessivo {
namespace {

// Reads the document's events only to follow its depth; stops at the first level too deep.
class DepthCheck final : public nlohmann::json_sax<nlohmann::json> {
 public:
  explicit DepthCheck(int max_depth) : max_depth_(max_depth) {}

  bool null() override { return true; }
  bool boolean(bool) override { return true; }
  bool number_integer(number_integer_t) override { return true; }
  bool number_unsigned(number_unsigned_t) override { return true; }
  bool number_float(number_float_t, const string_t&) override { return true; }
  bool string(string_t&) override { return true; }
  bool binary(binary_t&) override { return true; }
  bool start_object(std::size_t) override { return ++depth_ <= max_depth_; }
  bool key(string_t&) override { return true; }
  bool end_object() override {
    --depth_;
    return true;
  }
  bool start_array(std::size_t) override { return ++depth_ <= max_depth_; }
  bool end_array() override {
    --depth_;
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
    return false;
  }

 private:
  int max_depth_;
  int depth_ = 0;
};

}  // namespace

bool acceptable_json(std::string_view text, int max_depth) {
  // The library's reader takes a NUL byte for the end of the text, so "0\0<anything>" would
  // pass as 0; JSON has no raw NUL anywhere, and text passed on as it came must be all JSON.
  if (text.find('\0') != std::string_view::npos) return false;
  DepthCheck check(max_depth);
  return nlohmann::json::sax_parse(text, &check, nlohmann::json::input_format_t::json,
                                   /*strict=*/true, /*ignore_comments=*/false);
}

std::optional<nlohmann::json> parse_json(std::string_view text, int max_depth) {
  if (!acceptable_json(text, max_depth)) return std::nullopt;
  auto value = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (value.is_discarded()) return std::nullopt;
  return value;
}

}  // namespace tessivo
