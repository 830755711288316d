// What a WebSocket route's handler receives (router.add_upgrade). Includes Beast: only
// the WebSocket module and the server include this header.
//
//   router.add_upgrade("/realtime/v1/websocket",
//                      [&](http::WebSocketUpgrade& up) -> awaitable<void> {
//     boost::beast::websocket::stream<boost::beast::tcp_stream> ws(std::move(up.stream));
//     co_await ws.async_accept(up.request, boost::asio::use_awaitable);
//     …
//   });
//
// The handler runs on the connection's strand; when it returns the connection is
// closed. The apikey (query parameter `apikey`) has been checked already.
#pragma once

#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>

#include "http/message.h"

namespace tessivo::http {

struct WebSocketUpgrade {
  boost::beast::tcp_stream stream;
  boost::beast::http::request<boost::beast::http::string_body> request;
  Request view;  // the same request in the modules' form (path, query, headers, peer)
};

}  // namespace tessivo::http
