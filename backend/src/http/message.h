// Request and response as the modules see them: plain values without Boost.Beast, so
// a module's handlers compile without the heavy HTTP headers. The server (server.cpp)
// converts from and to Beast's messages.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tessivo::http {

// Header fields in arrival order; names compare without regard to case.
class Headers {
 public:
  // The first field of that name, or nullopt.
  std::optional<std::string_view> get(std::string_view name) const;
  bool has(std::string_view name) const { return get(name).has_value(); }
  // Replaces every field of that name with one field.
  void set(std::string_view name, std::string_view value);
  void add(std::string_view name, std::string_view value);
  void remove(std::string_view name);
  const std::vector<std::pair<std::string, std::string>>& fields() const { return fields_; }

 private:
  std::vector<std::pair<std::string, std::string>> fields_;
};

bool iequals(std::string_view a, std::string_view b);

// Reads a streamed request body piece by piece (routes registered with
// `stream_body`). read_some gives 0 at the end of the body; it throws
// boost::system::system_error when the peer goes away or the body is too large.
class BodyReader {
 public:
  virtual ~BodyReader() = default;
  virtual boost::asio::awaitable<std::size_t> read_some(std::span<char> into) = 0;
  // The announced length of the body when the client sent Content-Length.
  virtual std::optional<std::uint64_t> content_length() const = 0;
};

struct Request {
  std::string method;  // upper case: GET, POST, …
  std::string target;  // as sent: path and query, percent-encoded
  std::string path;    // the part before '?', still percent-encoded
  std::string query;   // the part after '?', without it
  Headers headers;
  std::string body;                   // empty for stream_body routes
  BodyReader* body_reader = nullptr;  // only for stream_body routes
  std::string client_address;         // peer IP address
  bool from_loopback = false;         // the peer is 127.0.0.0/8 or ::1
};

// A file region to send as the response body (downloads), streamed from disk.
struct FileBody {
  std::string path;
  std::uint64_t offset = 0;
  std::uint64_t length = 0;
};

struct Response {
  unsigned status = 200;
  Headers headers;
  std::string body;
  std::optional<FileBody> file;  // when set, `body` is ignored

  static Response json(unsigned status, const nlohmann::json& body);
  static Response text(unsigned status, std::string_view body);
  static Response empty(unsigned status);
};

}  // namespace tessivo::http
