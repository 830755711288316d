// The HTTP/1.1 server: accepts connections and runs one coroutine per connection
// that reads requests, passes them through the router and writes the answers.
// Keep-alive, header and body limits, read/write time-outs, CORS, the apikey check,
// the access log (method, path without query, status, time, peer) and WebSocket
// hand-over all live here, so modules only see http::Request and http::Response.
#pragma once

#include <atomic>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <memory>

#include "http/router.h"

namespace tessivo {
struct Settings;
}

namespace tessivo::http {

class Server {
 public:
  Server(boost::asio::io_context& ioc, const Settings& settings, const Router& router);
  ~Server();

  // Binds and starts accepting; throws boost::system::system_error when the address
  // is taken.
  void start();
  // Stops accepting; connections finish their request in flight and then close.
  void stop_accepting();
  // Requests being handled right now (shutdown waits for zero).
  std::size_t active_requests() const { return active_->load(); }
  boost::asio::ip::tcp::endpoint local_endpoint() const;

  struct State;  // opaque: the accept loop and the connections share it

 private:
  std::shared_ptr<State> state_;
  std::shared_ptr<std::atomic<std::size_t>> active_;
};

}  // namespace tessivo::http
