// The storage module's request handlers (registered by routes.cpp).
#pragma once

#include <boost/asio/awaitable.hpp>

#include "http/message.h"
#include "storage/service.h"
#include "storage/uploads.h"

namespace tessivo::storage {

// Bytes of a refused body we still read so the client gets our answer rather than a
// broken connection (which it would take for trouble worth retrying); the same bound
// as the server's own for bodies it refuses. Beyond it the connection is closed.
constexpr std::uint64_t kDiscardLimit = 32 * 1024 * 1024;

boost::asio::awaitable<http::Response> handle_object(Service& service, http::Request& req);
boost::asio::awaitable<http::Response> handle_tus(Service& service, Uploads& uploads,
                                                  http::Request& req);

// An owned file descriptor; -1 when none.
class File {
 public:
  explicit File(int fd = -1) : fd_(fd) {}
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  ~File() { close(); }
  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  // Flushes to the disk and closes; false on failure.
  bool sync_and_close();
  void close();

 private:
  int fd_;
};

}  // namespace tessivo::storage
