// Minisign signatures, checked with libsodium: Ed25519 over the file's BLAKE2b-512 hash
// ("ED", what minisign makes by default) or over the file itself ("Ed", its legacy form),
// plus the global signature over the signature and its trusted comment, so a changed
// comment fails as surely as changed bytes.
//
//   auto key = decodePublicKey(kBuiltInKey);          // base64 of the .pub file's text
//   auto signature = decodeSignature(entry.signature); // base64 of the .minisig file's text
//   Status verdict = verifyFile(path, *signature, *key);
//
// Pure apart from reading the file; safe on any thread.
#pragma once

#include <array>
#include <filesystem>
#include <string>
#include <string_view>

#include "result.h"

namespace tessivo::host::update {

struct PublicKey {
  std::array<unsigned char, 8> keyId{};
  std::array<unsigned char, 32> key{};
};

struct Signature {
  bool prehashed = true;  // "ED": the signature covers the file's BLAKE2b-512 hash
  std::array<unsigned char, 8> keyId{};
  std::array<unsigned char, 64> signature{};
  std::string trustedComment;
  std::array<unsigned char, 64> globalSignature{};  // over signature + trusted comment
};

// The base64 encoding of a public-key file: "untrusted comment: …" then the key line.
Result<PublicKey> decodePublicKey(std::string_view base64);

// The base64 encoding of a signature file: the untrusted comment, the signature line,
// "trusted comment: …", the global signature line.
Result<Signature> decodeSignature(std::string_view base64);

// Fails, saying why, unless `signature` was made by `key` over exactly these bytes and its
// trusted comment is the one signed.
Status verifyBytes(std::string_view data, const Signature& signature, const PublicKey& key);
Status verifyFile(const std::filesystem::path& path, const Signature& signature,
                  const PublicKey& key);

}  // namespace tessivo::host::update
