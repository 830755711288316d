/*
 * Decodes minisign public-key and signature files, each given as base64 of the file's text, and
 * checks a file or a byte string against them with libsodium. Decoding has two levels: the outer
 * base64 yields the file's lines, and the key and signature lines are base64 again. verifyBytes
 * and verifyFile both end in verifyMessage, which checks the key id, then the Ed25519 signature
 * over the data or its BLAKE2b hash, then the global signature.
 */
#include "minisign.h"

#include <sodium.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <optional>
#include <vector>

namespace tessivo::host::update {
namespace {

constexpr std::string_view kUntrusted = "untrusted comment: ";
constexpr std::string_view kTrusted = "trusted comment: ";

bool sodiumReady() {
  // sodium_init returns 1 when already started and -1 on failure, so >= 0 means ready; the
  // function-local static runs it once, even across threads.
  static const bool ready = sodium_init() >= 0;
  return ready;
}

// Standard base64; white space between the characters (line breaks) is ignored.
std::optional<std::string> fromBase64(std::string_view text) {
  // Three bytes per four characters plus room for a partial group: 8 characters get a 9-byte
  // buffer, of which 6 are used.
  std::string out(text.size() / 4 * 3 + 3, '\0');
  std::size_t length = 0;
  const char* end = nullptr;
  // end must reach the text's end, so a stray character after valid base64 fails the decode
  // instead of being dropped.
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(),
                        text.size(), " \t\r\n", &length, &end,
                        sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size())
    return std::nullopt;
  out.resize(length);
  return out;
}

// The file's lines without their line ends ("\n" or "\r\n"); a final line end is optional.
std::vector<std::string_view> lines(std::string_view text) {
  std::vector<std::string_view> out;
  while (!text.empty()) {
    const auto end = text.find('\n');
    auto line = text.substr(0, end);
    // A blank line counts as a line, so a file with an extra empty line has the wrong line count
    // and is refused.
    if (line.ends_with('\r')) line.remove_suffix(1);
    out.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return out;
}

template <std::size_t N>
void copyTo(std::array<unsigned char, N>& out, std::string_view bytes) {
  // Copies N bytes without checking; each caller has already checked the decoded length (42 or 74
  // bytes) that its offsets fit in.
  std::memcpy(out.data(), bytes.data(), N);
}

Status verifyGlobal(const Signature& s, const PublicKey& key) {
  // The global signature covers the 64 signature bytes followed directly by the trusted comment
  // text.
  std::string signed_(reinterpret_cast<const char*>(s.signature.data()), s.signature.size());
  signed_ += s.trustedComment;
  if (crypto_sign_verify_detached(s.globalSignature.data(),
                                  reinterpret_cast<const unsigned char*>(signed_.data()),
                                  signed_.size(), key.key.data()) != 0)
    return fail("the signature's trusted comment was changed");
  return done();
}

Status verifyMessage(const unsigned char* message, std::size_t size, const Signature& s,
                     const PublicKey& key) {
  // The key id is compared first, so a file signed with another key gets its own message rather
  // than a mismatch.
  if (s.keyId != key.keyId) return fail("the update was signed with another key");
  if (crypto_sign_verify_detached(s.signature.data(), message, size, key.key.data()) != 0)
    return fail("the signature does not match the downloaded file");
  return verifyGlobal(s, key);
}

}  // namespace

Result<PublicKey> decodePublicKey(std::string_view base64) {
  if (!sodiumReady()) return fail("libsodium could not start");
  const auto text = fromBase64(base64);
  if (!text) return fail("the public key is not base64");
  const auto all = lines(*text);
  if (all.size() != 2 || !all[0].starts_with(kUntrusted))
    return fail("the public key is not a minisign public-key file");
  const auto bytes = fromBase64(all[1]);
  // 42 bytes: two algorithm bytes, the 8-byte key id at offset 2, and the 32-byte key at offset
  // 10.
  if (!bytes || bytes->size() != 42 || !bytes->starts_with("Ed"))
    return fail("the public key's key line is not an Ed25519 minisign key");
  PublicKey key;
  copyTo(key.keyId, std::string_view(*bytes).substr(2, 8));
  copyTo(key.key, std::string_view(*bytes).substr(10, 32));
  return key;
}

Result<Signature> decodeSignature(std::string_view base64) {
  if (!sodiumReady()) return fail("libsodium could not start");
  const auto text = fromBase64(base64);
  if (!text) return fail("the signature is not base64");
  const auto all = lines(*text);
  if (all.size() != 4 || !all[0].starts_with(kUntrusted) || !all[2].starts_with(kTrusted))
    return fail("the signature is not a minisign signature file");
  const auto line = fromBase64(all[1]);
  // 74 bytes: two algorithm bytes, the 8-byte key id at offset 2, and the 64-byte signature at
  // offset 10.
  if (!line || line->size() != 74) return fail("the signature line is malformed");
  Signature s;
  if (line->starts_with("ED"))
    s.prehashed = true;
  else if (line->starts_with("Ed"))
    s.prehashed = false;
  else
    return fail("the signature uses an unknown algorithm");
  copyTo(s.keyId, std::string_view(*line).substr(2, 8));
  copyTo(s.signature, std::string_view(*line).substr(10, 64));
  // The comment is kept without its "trusted comment: " prefix; that is the text verifyGlobal
  // appends.
  s.trustedComment = std::string(all[2].substr(kTrusted.size()));
  const auto global = fromBase64(all[3]);
  if (!global || global->size() != 64) return fail("the signature's global line is malformed");
  copyTo(s.globalSignature, *global);
  return s;
}

Status verifyBytes(std::string_view data, const Signature& s, const PublicKey& key) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(data.data());
  if (!s.prehashed) return verifyMessage(bytes, data.size(), s, key);
  std::array<unsigned char, crypto_generichash_BYTES_MAX> hash{};
  // For "ED" the signed message is the unkeyed 64-byte BLAKE2b hash of the data.
  crypto_generichash(hash.data(), hash.size(), bytes, data.size(), nullptr, 0);
  return verifyMessage(hash.data(), hash.size(), s, key);
}

Status verifyFile(const std::filesystem::path& path, const Signature& s, const PublicKey& key) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return fail("the downloaded file cannot be read");
  // The legacy form signs the raw bytes, so the whole file is read into memory.
  if (!s.prehashed) {
    const std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) return fail("the downloaded file cannot be read");
    return verifyBytes(data, s, key);
  }
  crypto_generichash_state state;
  crypto_generichash_init(&state, nullptr, 0, crypto_generichash_BYTES_MAX);
  std::vector<char> buffer(1 << 16);
  // The last read stops short at the end of the file and sets failbit, but gcount still reports
  // the bytes it got, so they are hashed before the loop ends; only badbit marks a read error.
  while (in) {
    in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
    crypto_generichash_update(&state, reinterpret_cast<const unsigned char*>(buffer.data()),
                              static_cast<unsigned long long>(in.gcount()));
  }
  if (in.bad()) return fail("the downloaded file cannot be read");
  std::array<unsigned char, crypto_generichash_BYTES_MAX> hash{};
  crypto_generichash_final(&state, hash.data(), hash.size());
  return verifyMessage(hash.data(), hash.size(), s, key);
}

}  // namespace tessivo::host::update
