#include "util/log.h"

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <string>

namespace tessivo::log {
namespace {

void write_line(std::string_view level, std::string_view area, std::string_view message) {
  auto now = std::chrono::system_clock::now();
  std::time_t t = std::chrono::system_clock::to_time_t(now);
  auto ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
  std::tm tm{};
  gmtime_r(&t, &tm);
  char stamp[64];
  std::snprintf(stamp, sizeof stamp, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", tm.tm_year + 1900,
                tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, int(ms));
  std::string line;
  line.reserve(64 + message.size());
  line.append(stamp).append(" ").append(level).append(" [").append(area).append("] ");
  // Control characters from outside input must not forge log lines.
  for (char c : message) line.push_back((static_cast<unsigned char>(c) < 0x20) ? ' ' : c);
  line.push_back('\n');
  // One write(2) per line: atomic for pipes up to PIPE_BUF, good enough for files.
  [[maybe_unused]] auto n = ::write(STDERR_FILENO, line.data(), line.size());
}

}  // namespace

void info(std::string_view area, std::string_view message) {
  write_line("info ", area, message);
}
void warn(std::string_view area, std::string_view message) {
  write_line("warn ", area, message);
}
void error(std::string_view area, std::string_view message) {
  write_line("error", area, message);
}

}  // namespace tessivo::log
