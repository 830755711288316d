// tessivo-embed: turns the interface's build folder (dist/) into a source file with
// the table path -> Brotli-compressed bytes that the host serves from, plus the
// build-time deployment settings the content security policy is made from.
//
// The compressed bytes go into one blob file that the generated source pulls in
// with the assembler's .incbin (fast to compile even for the multi-megabyte
// WebAssembly modules) or, for compilers without it, as a byte array. Outputs are
// rewritten only when their content changes, and compressed files are cached by
// content hash, so an unchanged dist/ costs a re-read and nothing else.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "assets.h"
#include "client_env.h"
#include "csp.h"
#include "update/manifest.h"
#include "update/minisign.h"

namespace fs = std::filesystem;
using tessivo::host::backendOriginOf;
using tessivo::host::brotliCompress;
using tessivo::host::isValidMediaDomain;
using tessivo::host::mediaOriginOf;
using tessivo::host::parseClientEnv;

namespace {

// The window icons (the bundle's PNG sizes), rendered by the interface build.
constexpr const char* kIconFiles[] = {"32x32.png", "128x128.png", "128x128@2x.png"};

struct Options {
  fs::path dist, icons, outCpp, outBlob, cacheDir, defaultClientEnv;
  bool incbin = true;
  int quality = 11;
};

[[noreturn]] void fail(const std::string& message) {
  std::cerr << "tessivo-embed: " << message << "\n";
  std::exit(1);
}

std::optional<std::string> readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void writeIfChanged(const fs::path& path, const std::string& content) {
  if (readFile(path) == content) return;
  const auto tmp = path.string() + ".tmp";
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    out << content;
    if (!out) fail("cannot write " + tmp);
  }
  fs::rename(tmp, path);
}

std::uint64_t fnv1a(std::string_view data) {
  std::uint64_t h = 1469598103934665603ull;
  for (unsigned char c : data) h = (h ^ c) * 1099511628211ull;
  return h;
}

std::string hex(std::uint64_t v) {
  char buf[17];
  std::snprintf(buf, sizeof buf, "%016llx", static_cast<unsigned long long>(v));
  return buf;
}

// A C++ string literal for any bytes.
std::string literal(std::string_view s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20 || c >= 0x7f || c == '?') {  // '?' would start trigraphs in old modes
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\%03o", c);
      out += buf;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

std::string compressCached(const Options& o, const std::string& data, std::set<fs::path>& used) {
  const auto name = hex(fnv1a(data)) + "-" + std::to_string(data.size()) + "-q" +
                    std::to_string(o.quality) + ".br";
  const auto path = o.cacheDir / name;
  used.insert(path);
  if (auto cached = readFile(path)) return *cached;
  auto compressed = brotliCompress(data, o.quality);
  if (compressed.empty()) fail("Brotli compression failed");
  writeIfChanged(path, compressed);
  return compressed;
}

Options parseArgs(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) fail("missing value after " + a);
      return argv[++i];
    };
    // The folder and file options, by name; the two others take a word and a number.
    const std::pair<const char*, fs::path Options::*> paths[] = {
        {"--dist", &Options::dist},      {"--icons", &Options::icons},
        {"--out-cpp", &Options::outCpp}, {"--out-blob", &Options::outBlob},
        {"--cache", &Options::cacheDir}, {"--default-client-env", &Options::defaultClientEnv}};
    const auto path = std::find_if(std::begin(paths), std::end(paths),
                                   [&](const auto& option) { return a == option.first; });
    if (path != std::end(paths))
      o.*(path->second) = value();
    else if (a == "--format")
      o.incbin = value() == "incbin";
    else if (a == "--quality")
      o.quality = std::clamp(std::atoi(value().c_str()), 0, 11);
    else
      fail("unknown argument " + a);
  }
  if (o.dist.empty() || o.icons.empty() || o.outCpp.empty() || o.outBlob.empty() ||
      o.cacheDir.empty())
    fail(
        "usage: tessivo-embed --dist DIR --icons DIR --out-cpp FILE --out-blob FILE --cache DIR "
        "[--default-client-env FILE] [--format incbin|array] [--quality 0-11]");
  return o;
}

// Defines kBlob, the compressed bytes: pulled in by the assembler's .incbin where it has
// one (fast to compile even for megabytes), spelled out as a byte array elsewhere.
std::string blobDeclaration(const Options& o, const std::string& blob) {
  std::ostringstream out;
  if (o.incbin) {
    // The assembler reads the path as a quoted string of its own.
    std::string gasPath = "\"";
    for (char c : fs::absolute(o.outBlob).generic_string()) {
      if (c == '"' || c == '\\') gasPath += '\\';
      gasPath += c;
    }
    gasPath += "\"";
    out << "__asm__("
        << literal(
               ".section .rodata\n.balign 16\n.hidden tessivo_embedded_blob\n"
               ".global tessivo_embedded_blob\ntessivo_embedded_blob:\n")
        << "\n        " << literal(".incbin " + gasPath + "\n.previous\n") << ");\n"
        << "extern \"C\" const unsigned char tessivo_embedded_blob[];\n"
        << "namespace {\nconst unsigned char* const kBlob = tessivo_embedded_blob;\n";
  } else {
    out << "namespace {\nalignas(16) const unsigned char kBlobBytes[] = {";
    for (std::size_t i = 0; i < blob.size(); ++i)
      out << (i % 24 ? "" : "\n    ") << static_cast<unsigned>(static_cast<unsigned char>(blob[i]))
          << ",";
    out << "\n};\nconst unsigned char* const kBlob = kBlobBytes;\n";
  }
  return out.str();
}

// The deployment values the interface was built with, checked: the backend and media
// server the policy lets in, and the updater's release address and public key (both or
// neither, and both usable, or the build stops here rather than ship a program that can
// never update).
struct Deployment {
  std::string backendOrigin, mediaDomain, updateEndpoint, updatePublicKey, mediaOrigin;
};

Deployment readDeployment(const fs::path& clientEnv) {
  const auto env = parseClientEnv(readFile(clientEnv).value_or(""));
  const auto setting = [&](const char* name) {
    const auto it = env.find(name);
    return it == env.end() ? std::string() : it->second;
  };
  Deployment d;
  if (const auto url = setting("SUPABASE_URL"); !url.empty()) {
    if (auto origin = backendOriginOf(url))
      d.backendOrigin = *origin;
    else
      std::cerr << "tessivo-embed: warning: SUPABASE_URL in " << clientEnv.string()
                << " is not an http(s) URL; the policy allows no backend\n";
  }
  d.mediaDomain = setting("MEDIA_DOMAIN");
  if (!d.mediaDomain.empty() && !isValidMediaDomain(d.mediaDomain))
    fail("MEDIA_DOMAIN in " + clientEnv.string() + " is not a plain domain name");
  if (const auto url = setting("MEDIA_ORIGIN"); !url.empty()) {
    auto origin = mediaOriginOf(url);
    if (!origin) fail("MEDIA_ORIGIN in " + clientEnv.string() + " is not a ws:// or wss:// address");
    d.mediaOrigin = *origin;
  }
  d.updateEndpoint = setting("UPDATE_ENDPOINT");
  d.updatePublicKey = setting("UPDATE_PUBLIC_KEY");
  if (!d.updateEndpoint.empty()) {
    if (!tessivo::host::update::isHttpsUrl(d.updateEndpoint))
      fail("UPDATE_ENDPOINT in " + clientEnv.string() + " is not an https URL");
    if (d.updatePublicKey.empty())
      fail("UPDATE_ENDPOINT in " + clientEnv.string() + " needs UPDATE_PUBLIC_KEY beside it");
  }
  if (!d.updatePublicKey.empty())
    if (const auto key = tessivo::host::update::decodePublicKey(d.updatePublicKey); !key)
      fail("UPDATE_PUBLIC_KEY in " + clientEnv.string() + ": " + key.error());
  return d;
}

}  // namespace

int main(int argc, char** argv) {
  const auto o = parseArgs(argc, argv);
  if (!fs::is_regular_file(o.dist / "index.html"))
    fail(o.dist.string() + "/index.html is missing: build the interface first " +
         "(npx vite build, which ./run and ./test do before building the host)");
  for (const char* icon : kIconFiles)
    if (!fs::is_regular_file(o.icons / icon))
      fail((o.icons / icon).string() + " is missing: build the interface first " +
           "(npx vite build renders the icons)");

  // The same file as the interface build, with the same default.
  const char* envPath = std::getenv("TESSIVO_CLIENT_ENV");
  const auto deployment =
      readDeployment(envPath && *envPath ? fs::path(envPath) : o.defaultClientEnv);

  std::vector<std::pair<std::string, fs::path>> files;
  for (const auto& entry : fs::recursive_directory_iterator(o.dist)) {
    if (!entry.is_regular_file()) continue;
    files.emplace_back("/" + fs::relative(entry.path(), o.dist).generic_string(), entry.path());
  }
  std::sort(files.begin(), files.end());

  fs::create_directories(o.cacheDir);
  std::set<fs::path> used;
  std::string blob;
  auto store = [&](const std::vector<std::pair<std::string, fs::path>>& list) {
    std::ostringstream table;
    for (const auto& [path, file] : list) {
      const auto data = readFile(file);
      if (!data) fail("cannot read " + file.string());
      const auto compressed = compressCached(o, *data, used);
      while (blob.size() % 16) blob += '\0';
      table << "    {" << literal(path) << ", {kBlob + " << blob.size() << ", " << compressed.size()
            << "}, " << data->size() << "},\n";
      blob += compressed;
    }
    return table.str();
  };
  const auto assetTable = store(files);
  std::vector<std::pair<std::string, fs::path>> icons;
  for (const char* icon : kIconFiles)
    icons.emplace_back(std::string("/icons/") + icon, o.icons / icon);
  const auto iconTable = store(icons);
  if (blob.empty()) blob += '\0';  // the blob symbol needs at least one byte
  // Cache entries of files that are gone would only pile up.
  for (const auto& entry : fs::directory_iterator(o.cacheDir))
    if (!used.contains(entry.path())) fs::remove(entry.path());

  std::ostringstream cpp;
  cpp << "// Generated by tessivo-embed from " << o.dist.filename().string()
      << "/; do not edit.\n// blob " << hex(fnv1a(blob)) << " " << blob.size() << " bytes, "
      << files.size() << " files\n"
      << "#include \"embedded.h\"\n\n";
  cpp << blobDeclaration(o, blob);
  cpp << "const tessivo::host::EmbeddedAsset kAssets[] = {\n"
      << assetTable << "};\n"
      << "const tessivo::host::EmbeddedAsset kIcons[] = {\n"
      << iconTable << "};\n}  // namespace\n\n"
      << "namespace tessivo::host {\n"
      << "std::span<const EmbeddedAsset> embeddedAssets() { return kAssets; }\n"
      << "std::span<const EmbeddedAsset> bundleIcons() { return kIcons; }\n"
      << "BuildSettings buildSettings() {\n"
      << "  return {" << literal(deployment.backendOrigin) << ", "
      << literal(deployment.mediaDomain) << ",\n"
      << "          " << literal(deployment.updateEndpoint) << ",\n"
      << "          " << literal(deployment.updatePublicKey) << ",\n"
      << "          " << literal(deployment.mediaOrigin) << "};\n"
      << "}\n}  // namespace tessivo::host\n";

  writeIfChanged(o.outBlob, blob);
  writeIfChanged(o.outCpp, cpp.str());
  return 0;
}
