/*
 * Signs and checks HS256 tokens made of three base64url parts joined by dots. sign_jwt encodes a
 * fixed header and the claims, then appends an HMAC-SHA256 of those first two parts. verify_jwt
 * splits the token at exactly two dots and decodes header and claims as JSON objects. It then
 * checks algorithm, signature, expiry and not-before in that order and returns the first failure.
 * describe turns a status into a message.
 */
#include "auth/jwt.h"

#include "util/crypto.h"
#include "util/json.h"

namespace tessivo::auth {
namespace {

constexpr std::int64_t kLeewaySeconds = 5;

std::optional<nlohmann::json> decode_object(std::string_view part) {
  auto bytes = crypto::base64url_decode(part);
  if (!bytes) return std::nullopt;
  auto value = parse_json(*bytes);
  if (!value || !value->is_object()) return std::nullopt;
  return value;
}

}  // namespace

std::string sign_jwt(const nlohmann::json& claims, std::string_view secret) {
  static const std::string header = crypto::base64url_encode(R"({"alg":"HS256","typ":"JWT"})");
  std::string signing_input = header + "." + crypto::base64url_encode(claims.dump());
  return signing_input + "." + crypto::base64url_encode(crypto::hmac_sha256(secret, signing_input));
}

JwtCheck verify_jwt(std::string_view token, std::string_view secret, std::int64_t now) {
  JwtCheck result;
  auto first = token.find('.');
  auto second = first == std::string_view::npos ? first : token.find('.', first + 1);
  // Fewer or more than two dots keep the default status, malformed; "a.b.c.d" fails at the third
  // find.
  if (second == std::string_view::npos || token.find('.', second + 1) != std::string_view::npos) {
    return result;
  }
  auto header = decode_object(token.substr(0, first));
  auto claims = decode_object(token.substr(first + 1, second - first - 1));
  auto signature = crypto::base64url_decode(token.substr(second + 1));
  if (!header || !claims || !signature) return result;

  auto alg = header->find("alg");
  if (alg == header->end() || !alg->is_string() || *alg != "HS256") {
    result.status = JwtStatus::bad_algorithm;
    return result;
  }
  // The MAC covers the token text up to the second dot exactly as received, not a re-encoding of
  // the decoded parts.
  auto expected = crypto::hmac_sha256(secret, token.substr(0, second));
  if (!crypto::equal_constant_time(expected, *signature)) {
    result.status = JwtStatus::bad_signature;
    return result;
  }
  auto exp = claims->find("exp");
  // Worked leeway: with now 1000, a token whose exp is 995 is expired (1000 <= 1000), while exp
  // 996 still passes.
  if (exp == claims->end() || !exp->is_number() ||
      exp->get<double>() + kLeewaySeconds <= double(now)) {
    result.status = JwtStatus::expired;
    return result;
  }
  if (auto nbf = claims->find("nbf"); nbf != claims->end()) {
    // nbf is optional; with now 1000, an nbf of 1005 passes and 1006 does not.
    if (!nbf->is_number() || nbf->get<double>() > double(now + kLeewaySeconds)) {
      result.status = JwtStatus::not_yet_valid;
      return result;
    }
  }
  result.status = JwtStatus::ok;
  result.claims = std::move(*claims);
  return result;
}

std::string_view describe(JwtStatus status) {
  switch (status) {
    case JwtStatus::ok:
      return "valid";
    case JwtStatus::malformed:
      return "token is malformed";
    case JwtStatus::bad_algorithm:
      return "signing method is not HS256";
    case JwtStatus::bad_signature:
      return "signature is invalid";
    case JwtStatus::expired:
      return "token is expired";
    case JwtStatus::not_yet_valid:
      return "token is not valid yet";
  }
  return "invalid";
}

}  // namespace tessivo::auth
