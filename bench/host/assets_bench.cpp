// How the host's stored interface behaves: Brotli at the build step's quality (size and
// time per file: what a build pays) and decompression plus the HTTP answer per request
// (what every page load pays, on the window's main thread).
//
//   bench/host/run.sh [extra files…]   e.g. a large binary standing in for a WebAssembly module
//
// Prints figures; never fails on timing.
#include "assets.h"
#include "csp.h"
#include "http.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using namespace tessivo::host;
using Clock = std::chrono::steady_clock;

namespace {

std::string readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

template <typename F>
double medianMs(int rounds, F&& f) {
  std::vector<double> times;
  for (int i = 0; i < rounds; ++i) {
    const auto start = Clock::now();
    f();
    times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
  }
  std::sort(times.begin(), times.end());
  return times[times.size() / 2];
}

struct Stored {
  std::string path, data, brotli;
};

}  // namespace

int main(int argc, char** argv) {
  const fs::path dist = argc > 1 ? argv[1] : "dist";
  std::vector<Stored> files;
  for (const auto& entry : fs::recursive_directory_iterator(dist))
    if (entry.is_regular_file())
      files.push_back(
          {"/" + fs::relative(entry.path(), dist).generic_string(), readFile(entry.path()), {}});
  for (int i = 2; i < argc; ++i)
    files.push_back({"/extra/" + fs::path(argv[i]).filename().string(), readFile(argv[i]), {}});
  std::sort(files.begin(), files.end(),
            [](const Stored& a, const Stored& b) { return a.path < b.path; });

  std::vector<double> compressMs;
  for (auto& f : files)
    compressMs.push_back(medianMs(f.data.size() > (1u << 22) ? 1 : 3,
                                  [&] { f.brotli = brotliCompress(f.data, 11); }));
  std::vector<EmbeddedAsset> table;
  for (const auto& f : files)
    table.push_back({f.path,
                     {reinterpret_cast<const unsigned char*>(f.brotli.data()), f.brotli.size()},
                     f.data.size()});
  const AssetCatalog catalog(table);
  const ServeSettings settings{"127.0.0.1:28615",
                               contentSecurityPolicy({"http://127.0.0.1:55321", ""})};

  std::printf("%-48s %10s %10s %6s %9s %10s %11s\n", "file", "bytes", "brotli", "ratio",
              "q11 ms", "unbr MB/s", "answer ms");
  std::size_t total = 0, totalBrotli = 0;
  double totalCompress = 0, totalAnswer = 0;
  for (std::size_t i = 0; i < files.size(); ++i) {
    const auto& f = files[i];
    const int rounds = f.data.size() > (1u << 22) ? 5 : 51;
    const double unbrMs = medianMs(rounds, [&] { (void)decompressAsset(table[i]); });
    const std::string request = "GET " + f.path + " HTTP/1.1\r\nHost: 127.0.0.1:28615\r\n\r\n";
    std::size_t answered = 0;
    const double answerMs = medianMs(rounds, [&] {
      HttpConnection connection(catalog, settings, nullptr);
      answered = connection.feed(request).size();
    });
    if (answered < f.data.size()) std::printf("(short answer for %s)\n", f.path.c_str());
    std::printf("%-48s %10zu %10zu %6.2f %9.1f %10.0f %11.3f\n", f.path.c_str(), f.data.size(),
                f.brotli.size(), double(f.data.size()) / double(std::max<std::size_t>(1, f.brotli.size())),
                compressMs[i], double(f.data.size()) / 1e6 / (unbrMs / 1e3), answerMs);
    total += f.data.size();
    totalBrotli += f.brotli.size();
    totalCompress += compressMs[i];
    totalAnswer += answerMs;
  }
  std::printf("%-48s %10zu %10zu %6.2f %9.1f %10s %11.3f\n", "all files", total, totalBrotli,
              double(total) / double(std::max<std::size_t>(1, totalBrotli)), totalCompress, "",
              totalAnswer);
  // The lines bench/board reads (bench/figures.mjs describes them).
  std::printf("@board {\"figure\":\"interface stored in the executable\",\"value\":%zu,"
              "\"unit\":\"bytes\",\"better\":\"lower\",\"reference\":\"the files as they are\","
              "\"referenceValue\":%zu}\n",
              totalBrotli, total);
  std::printf("@board {\"figure\":\"asset server, one answer of every file\",\"value\":%.3f,"
              "\"unit\":\"ms\",\"better\":\"lower\"}\n",
              totalAnswer);
  return 0;
}
