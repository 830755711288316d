// Keys and signatures come from Debian's `minisign` itself, so the check is tested
// against the tool releases are signed with, not against our own idea of its format.
#include "minisign.h"

#include <gtest/gtest.h>
#include <sodium.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace tessivo::host::update {
namespace {

namespace fs = std::filesystem;

// Reads the file as raw bytes, so the .pub and .minisig text reach base64 unchanged, line ends
// included.
std::string readAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void writeAll(const fs::path& path, std::string_view data) {
  std::ofstream(path, std::ios::binary) << data;
}

// sodium_base64_encoded_len counts the terminating NUL. For "hello" (5 bytes) it gives 9, which is
// 8 characters plus the NUL, and the resize below trims it to 8.
std::string base64(std::string_view data) {
  std::string out(sodium_base64_encoded_len(data.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(data.data()),
                    data.size(), sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);  // the terminating NUL
  return out;
}

// The single quotes keep the path as one shell word for std::system; the mkdtemp path contains no
// quote of its own.
std::string quote(const fs::path& path) {
  return "'" + path.string() + "'";
}

class MinisignTest : public ::testing::Test {
 protected:
  // Runs once for all tests: libsodium is initialised for the base64 helpers, a private directory
  // is made, and two key pairs, "release" and "other", are generated without a password (-W),
  // overwriting any existing files (-f).
  static void SetUpTestSuite() {
    ASSERT_GE(sodium_init(), 0);
    // The test fails, rather than being skipped, when the macro holding the tool's path is empty.
    ASSERT_NE(std::string(TESSIVO_MINISIGN), "") << "Debian's minisign package is missing";
    char pattern[] = "/tmp/tessivo-minisign-XXXXXX";
    // mkdtemp replaces the XXXXXX in place, so pattern then names the directory it created.
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    dir_ = pattern;
    for (const char* key : {"release", "other"})
      ASSERT_EQ(minisign("-G -W -f -p " + quote(dir_ / (std::string(key) + ".pub")) + " -s " +
                         quote(dir_ / (std::string(key) + ".key"))),
                0);
  }
  static void TearDownTestSuite() { fs::remove_all(dir_); }

  // Output is thrown away; the status std::system reports is returned, and 0 means the tool
  // succeeded.
  static int minisign(const std::string& args) {
    return std::system((std::string(TESSIVO_MINISIGN) + " " + args + " >/dev/null 2>&1").c_str());
  }

  // The built-in form of a key: base64 of its .pub file.
  static PublicKey key(const char* name) {
    // A key that fails to decode records a non-fatal failure and returns a default PublicKey, so
    // the test goes on and fails where the key is used.
    auto key = decodePublicKey(base64(readAll(dir_ / (std::string(name) + ".pub"))));
    EXPECT_TRUE(key) << key.error();
    return key ? *key : PublicKey{};
  }

  // Signs `data` with key `name`; gives the release document's form (base64 of .minisig).
  static std::string sign(std::string_view data, const char* name, bool legacy = false) {
    // Every call overwrites signed.bin and signed.minisig, so anyone who needs the signature text
    // must read it before the next sign. The fixed trusted comment is the one
    // RefusesEverythingElse later edits.
    const auto file = dir_ / "signed.bin";
    writeAll(file, data);
    EXPECT_EQ(minisign(std::string("-S -W ") + (legacy ? "-l " : "") + "-s " +
                       quote(dir_ / (std::string(name) + ".key")) + " -m " + quote(file) + " -x " +
                       quote(dir_ / "signed.minisig") + " -t 'release 0.1.3'"),
              0);
    return base64(readAll(dir_ / "signed.minisig"));
  }

  // A decoding failure is returned as it is, so reasons such as "not base64" come from
  // decodeSignature and the rest from verifyBytes.
  static Status verify(std::string_view data, const std::string& signatureBase64,
                       const PublicKey& key) {
    const auto signature = decodeSignature(signatureBase64);
    if (!signature) return signature.failure();
    return verifyBytes(data, *signature, key);
  }

  static inline fs::path dir_;
};

// Over 200,000 bytes with distinct text at each end, so a flipped byte at 100, a dropped last byte
// and an appended byte all change what gets signed.
const std::string kBuild = "a build of the program\n" + std::string(200000, 'x') + "end";

TEST_F(MinisignTest, AcceptsWhatTheReleaseKeySigned) {
  // Both the default signature form and the legacy one (-l) must verify.
  for (const bool legacy : {false, true}) {
    const auto signature = sign(kBuild, "release", legacy);
    const auto status = verify(kBuild, signature, key("release"));
    EXPECT_TRUE(status) << (legacy ? "legacy: " : "") << status.error();
  }
}

TEST_F(MinisignTest, VerifiesAFileInPieces) {
  const auto file = dir_ / "build.bin";
  writeAll(file, kBuild);
  const auto signature = decodeSignature(sign(kBuild, "release"));
  ASSERT_TRUE(signature);
  const auto status = verifyFile(file, *signature, key("release"));
  EXPECT_TRUE(status) << status.error();
  // One appended byte must fail the check, and so must a file that does not exist.
  writeAll(file, kBuild + "!");
  EXPECT_FALSE(verifyFile(file, *signature, key("release")));
  EXPECT_FALSE(verifyFile(dir_ / "missing.bin", *signature, key("release")));
}

TEST_F(MinisignTest, RefusesEverythingElse) {
  const auto good = sign(kBuild, "release");
  // Read straight after signing, before the "other" signature in the cases below overwrites the
  // file.
  const auto goodText = readAll(dir_ / "signed.minisig");
  std::string tampered = kBuild;
  tampered[100] ^= 1;
  std::string changedComment = goodText;
  // 13 is the length of "release 0.1.3", and the replacement has the same length, so only the
  // trusted comment's own signature can catch the change.
  changedComment.replace(changedComment.find("release 0.1.3"), 13, "release 9.9.9");
  std::string flippedSignature = goodText;
  // The position lands inside the second line, the signature line. Swapping 'A' and 'B' changes
  // the signature bytes while keeping valid base64.
  const auto line = flippedSignature.find('\n') + 20;
  flippedSignature[line] = flippedSignature[line] == 'A' ? 'B' : 'A';

  struct Case {
    const char* what;
    std::string data;
    std::string signature;
    const char* reason;
  };
  // Each case also names a word the error must contain, so the test shows which check refused it,
  // not merely that something did.
  const Case cases[] = {
      {"another key", kBuild, sign(kBuild, "other"), "signed with another key"},
      {"tampered bytes", tampered, good, "does not match"},
      {"a shorter file", kBuild.substr(0, kBuild.size() - 1), good, "does not match"},
      {"a changed trusted comment", kBuild, base64(changedComment), "trusted comment was changed"},
      {"a changed signature", kBuild, base64(flippedSignature), "does not match"},
      {"bad base64", kBuild, "not base64!", "not base64"},
      {"base64 cut short", kBuild, good.substr(0, good.size() - 3), "not base64"},
      {"base64 of something else", kBuild, base64("hello"), "not a minisign signature file"},
      {"an empty signature", kBuild, "", "not a minisign signature file"},
      {"the signature line mangled", kBuild,
       base64("untrusted comment: x\nRUQ=\ntrusted comment: y\nAAAA\n"), "malformed"},
  };
  for (const auto& c : cases) {
    const auto status = verify(c.data, c.signature, key("release"));
    // ASSERT stops here, so error() is never read from a success.
    ASSERT_FALSE(status) << c.what;
    EXPECT_NE(status.error().find(c.reason), std::string::npos) << c.what << ": " << status.error();
  }
}

TEST_F(MinisignTest, RefusesAPublicKeyThatIsNotOne) {
  const auto pub = readAll(dir_ / "release.pub");
  // keyLine is the .pub text after its first line, the key without its comment line.
  const auto keyLine = pub.substr(pub.find('\n') + 1);
  // Each text lacks something: valid base64, any content, the comment line, the key line, a
  // full-length key, or the right comment prefix.
  for (const std::string& text :
       {std::string("not base64!"), base64(""), base64(keyLine), base64("untrusted comment: x\n"),
        base64("untrusted comment: x\nRWQ=\n"), base64("comment: x\n" + keyLine)})
    EXPECT_FALSE(decodePublicKey(text)) << text;
}

}  // namespace
}  // namespace tessivo::host::update
