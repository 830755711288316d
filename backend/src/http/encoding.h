// Compressed answers. On a satellite link every byte waits its turn on a 128 kbit/s
// uplink, and the JSON of a page of messages or a conversation list shrinks to a fifth
// with gzip; pictures are compressed already and only cost CPU.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "http/message.h"

namespace tessivo::http {

enum class Encoding { identity, gzip, brotli };

// Below this a body is sent as it is: the coding's own header and the CPU outweigh
// what it saves.
inline constexpr std::size_t kCompressMinBytes = 1024;
// A downloaded file is compressed whole in memory, so only up to this size.
inline constexpr std::uint64_t kCompressMaxFileBytes = 4 * 1024 * 1024;

// The coding to answer with for a request's Accept-Encoding: brotli before gzip, a coding
// listed with q=0 never, `*` standing for any coding not named; identity when the client
// names nothing it can read.
Encoding choose_encoding(std::optional<std::string_view> accept_encoding);

// Text and JSON-like types are worth compressing; pictures, video, audio, archives and
// unknown binary data are not.
bool compressible_type(std::string_view content_type);

// The body in that coding; nullopt when the compressor fails.
std::optional<std::string> compress(std::string_view body, Encoding encoding);

// Compresses an answer in place when the request accepts a coding and the answer is worth
// it: a whole body (never a range) of a compressible type and at least kCompressMinBytes,
// a file body up to kCompressMaxFileBytes read into memory. Answers that could be
// compressed say `Vary: Accept-Encoding`, also to clients that get them plain. HEAD
// answers are left alone.
void compress_answer(const Request& req, Response& res, bool head_only);

}  // namespace tessivo::http
