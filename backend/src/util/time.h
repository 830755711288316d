#pragma once

#include <chrono>
#include <string>

namespace tessivo {

// "2026-05-01T12:00:00.123Z": UTC with milliseconds, so texts sort like the times.
std::string iso8601(std::chrono::system_clock::time_point t);

// Seconds since the epoch.
std::int64_t unix_seconds(std::chrono::system_clock::time_point t);

}  // namespace tessivo
