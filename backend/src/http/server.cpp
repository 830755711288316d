#include "http/server.h"

#include <boost/asio/redirect_error.hpp>
#include <boost/asio/strand.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket/rfc6455.hpp>
#include <cstdio>
#include <nlohmann/json.hpp>

#include "http/admission.h"
#include "http/cors.h"
#include "http/encoding.h"
#include "http/gate.h"
#include "http/upgrade.h"
#include "settings/settings.h"
#include "util/log.h"

namespace tessivo::http {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using asio::awaitable;
using asio::use_awaitable;
using boost::system::error_code;
using tcp = asio::ip::tcp;

constexpr std::size_t kFileChunk = 64 * 1024;
// A body we refuse is still read (and thrown away) up to this size, so the client
// finishes sending and reads our answer instead of failing on a closed connection.
constexpr std::uint64_t kDrainLimit = 32 * 1024 * 1024;

// Failures that only mean the peer went away or was idle too long.
bool is_quiet_disconnect(const error_code& ec) {
  return ec == bhttp::error::end_of_stream || ec == bhttp::error::partial_message ||
         ec == asio::error::eof || ec == asio::error::connection_reset ||
         ec == asio::error::operation_aborted || ec == beast::error::timeout ||
         ec == asio::error::broken_pipe;
}

Request make_view(const bhttp::request_header<>& head, const std::string& peer, bool loopback) {
  Request req;
  req.method = std::string(head.method_string());
  req.target = std::string(head.target());
  auto q = req.target.find('?');
  req.path = req.target.substr(0, q);
  if (q != std::string::npos) req.query = req.target.substr(q + 1);
  for (const auto& field : head) req.headers.add(field.name_string(), field.value());
  req.client_address = peer;
  req.from_loopback = loopback;
  return req;
}

class StreamedBody final : public BodyReader {
 public:
  StreamedBody(beast::tcp_stream& stream, beast::flat_buffer& buffer,
               bhttp::request_parser<bhttp::buffer_body>& parser, std::chrono::seconds timeout)
      : stream_(stream), buffer_(buffer), parser_(parser), timeout_(timeout) {}

  awaitable<std::size_t> read_some(std::span<char> into) override {
    while (!parser_.is_done()) {
      auto& body = parser_.get().body();
      body.data = into.data();
      body.size = into.size();
      stream_.expires_after(timeout_);
      error_code ec;
      co_await bhttp::async_read_some(stream_, buffer_, parser_,
                                      asio::redirect_error(use_awaitable, ec));
      if (ec == bhttp::error::need_buffer) ec = {};
      if (ec) throw boost::system::system_error(ec);
      std::size_t got = into.size() - parser_.get().body().size;
      if (got > 0) co_return got;
    }
    co_return 0;
  }

  std::optional<std::uint64_t> content_length() const override {
    auto n = parser_.content_length();
    return n ? std::optional<std::uint64_t>(*n) : std::nullopt;
  }
  bool done() const { return parser_.is_done(); }

 private:
  beast::tcp_stream& stream_;
  beast::flat_buffer& buffer_;
  bhttp::request_parser<bhttp::buffer_body>& parser_;
  std::chrono::seconds timeout_;
};

// Reads and discards the rest of a request body; false when it could not be read
// (too large, malformed, or the peer went away), and the connection must close.
awaitable<bool> drain_body(beast::tcp_stream& stream, beast::flat_buffer& buffer,
                           bhttp::request_parser<bhttp::empty_body>& head,
                           std::chrono::seconds timeout) {
  if (head.is_done()) co_return true;
  auto announced = head.content_length();
  if (announced && *announced > kDrainLimit) co_return false;
  bhttp::request_parser<bhttp::buffer_body> parser{std::move(head)};
  parser.body_limit(kDrainLimit);
  std::vector<char> scratch(16 * 1024);
  while (!parser.is_done()) {
    parser.get().body().data = scratch.data();
    parser.get().body().size = scratch.size();
    stream.expires_after(timeout);
    error_code ec;
    co_await bhttp::async_read_some(stream, buffer, parser,
                                    asio::redirect_error(use_awaitable, ec));
    if (ec == bhttp::error::need_buffer) ec = {};
    if (ec) co_return false;
  }
  co_return true;
}

template <class Message>
void copy_headers(Message& out, const Response& res) {
  for (const auto& [name, value] : res.headers.fields()) out.insert(name, value);
}

// Writes a file region as the body. The file is opened before anything is sent, so
// a missing file still gets a proper error answer.
awaitable<void> write_file_response(beast::tcp_stream& stream, Response& res, bool head_only,
                                    bool keep_alive, unsigned version, std::chrono::seconds timeout,
                                    error_code& ec) {
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(res.file->path.c_str(), "rb"),
                                                       &std::fclose);
  if (!file || ::fseeko(file.get(), static_cast<off_t>(res.file->offset), SEEK_SET) != 0) {
    log::error("http", "cannot open a file to send");
    res = Response::json(500, {{"message", "Internal server error"}});
    bhttp::response<bhttp::string_body> out{static_cast<bhttp::status>(res.status), version};
    copy_headers(out, res);
    out.keep_alive(false);
    out.body() = res.body;
    out.prepare_payload();
    stream.expires_after(timeout);
    co_await bhttp::async_write(stream, out, asio::redirect_error(use_awaitable, ec));
    ec = asio::error::operation_aborted;  // close afterwards
    co_return;
  }
  bhttp::response<bhttp::buffer_body> out{static_cast<bhttp::status>(res.status), version};
  copy_headers(out, res);
  out.keep_alive(keep_alive);
  out.content_length(res.file->length);
  out.body().data = nullptr;
  out.body().more = true;
  bhttp::response_serializer<bhttp::buffer_body> sr{out};
  stream.expires_after(timeout);
  co_await bhttp::async_write_header(stream, sr, asio::redirect_error(use_awaitable, ec));
  if (ec || head_only) co_return;

  std::vector<char> chunk(kFileChunk);
  std::uint64_t remaining = res.file->length;
  do {
    std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(remaining, chunk.size()));
    std::size_t got = want ? std::fread(chunk.data(), 1, want, file.get()) : 0;
    if (got < want) {
      // The file shrank under us: the promised length can no longer be kept.
      ec = asio::error::operation_aborted;
      co_return;
    }
    remaining -= got;
    out.body().data = got ? chunk.data() : nullptr;
    out.body().size = got;
    out.body().more = remaining > 0;
    stream.expires_after(timeout);
    co_await bhttp::async_write(stream, sr, asio::redirect_error(use_awaitable, ec));
    if (ec == bhttp::error::need_buffer) ec = {};
    if (ec) co_return;
  } while (remaining > 0);
}

awaitable<void> write_response(beast::tcp_stream& stream, Response& res, bool head_only,
                               bool keep_alive, unsigned version, std::chrono::seconds timeout,
                               error_code& ec) {
  if (res.file) {
    co_await write_file_response(stream, res, head_only, keep_alive, version, timeout, ec);
    co_return;
  }
  bhttp::response<bhttp::string_body> out{static_cast<bhttp::status>(res.status), version};
  copy_headers(out, res);
  out.keep_alive(keep_alive);
  stream.expires_after(timeout);
  if (head_only) {
    if (!res.headers.has("Content-Length")) out.content_length(res.body.size());
    bhttp::response_serializer<bhttp::string_body> sr{out};
    co_await bhttp::async_write_header(stream, sr, asio::redirect_error(use_awaitable, ec));
    co_return;
  }
  // 1xx, 204 and 304 answers carry neither a body nor a Content-Length.
  if (res.status >= 200 && res.status != 204 && res.status != 304) {
    out.body() = std::move(res.body);
    out.prepare_payload();
  }
  co_await bhttp::async_write(stream, out, asio::redirect_error(use_awaitable, ec));
}

}  // namespace

struct Server::State {
  asio::io_context& ioc;
  const Settings& settings;
  const Router& router;
  tcp::acceptor acceptor;
  std::atomic<bool> stopping{false};
  std::shared_ptr<std::atomic<std::size_t>> active;
  std::shared_ptr<Admission> admission;
  std::atomic<std::int64_t> last_refusal_logged{0};

  State(asio::io_context& c, const Settings& s, const Router& r,
        std::shared_ptr<std::atomic<std::size_t>> a)
      : ioc(c),
        settings(s),
        router(r),
        acceptor(c),
        active(std::move(a)),
        admission(std::make_shared<Admission>(s.max_connections, s.max_connections_per_address)) {}
};

namespace {

struct ActiveGuard {
  std::atomic<std::size_t>& n;
  explicit ActiveGuard(std::atomic<std::size_t>& c) : n(c) { ++n; }
  ~ActiveGuard() { --n; }
};

void access_log(const Request& req, unsigned status,
                std::chrono::steady_clock::time_point started) {
  auto ms = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() -
                                                                  started)
                .count() /
            1000.0;
  char took[32];
  std::snprintf(took, sizeof took, "%.1f ms", ms);
  // The path only: queries carry filters, keys and tokens.
  log::info("http", req.client_address + " " + req.method + " " + req.path + " " +
                        std::to_string(status) + " " + took);
}

awaitable<Response> call_handler(const Route& route, Request& req) {
  try {
    co_return co_await route.handler(req);
  } catch (const std::exception& e) {
    log::error("http", req.method + " " + req.path + " failed: " + e.what());
  }
  co_return Response::json(500, {{"message", "Internal server error"}});
}

// One connection: its stream, its read buffer and who is on the other end.
struct Connection {
  std::shared_ptr<Server::State> st;
  beast::tcp_stream stream;
  beast::flat_buffer buffer;
  std::string peer;
  bool loopback = false;
};

// The peer's address (IPv4-mapped addresses as plain IPv4) and whether it is this machine.
std::pair<std::string, bool> peer_of(const tcp::socket& socket) {
  error_code ec;
  auto ep = socket.remote_endpoint(ec);
  if (ec) return {"", false};
  auto address = ep.address();
  if (address.is_v6() && address.to_v6().is_v4_mapped()) {
    address = asio::ip::make_address_v4(asio::ip::v4_mapped, address.to_v6());
  }
  return {address.to_string(), address.is_loopback()};
}

Response payload_too_large() {
  return Response::json(
      413,
      {{"message", "Payload too large"}, {"statusCode", "413"}, {"error", "Payload too large"}});
}

// What became of a request.
enum class Next {
  keep_open,    // answered; the connection may carry the next request
  close,        // answered (or not answerable); close the connection
  handed_over,  // the connection became a WebSocket and is gone
};

// Reads the rest of a WebSocket handshake and hands the connection to the route.
awaitable<Next> serve_upgrade(Connection& conn, bhttp::request_parser<bhttp::empty_body>& head,
                              const Route& route, Request& req,
                              std::chrono::steady_clock::time_point started) {
  bhttp::request_parser<bhttp::string_body> full{std::move(head)};
  full.body_limit(0);
  error_code ec;
  if (!full.is_done()) {
    co_await bhttp::async_read(conn.stream, conn.buffer, full,
                               asio::redirect_error(use_awaitable, ec));
    if (ec) co_return Next::close;
  }
  access_log(req, 101, started);
  conn.stream.expires_never();
  WebSocketUpgrade up{std::move(conn.stream), full.release(), std::move(req)};
  try {
    co_await route.upgrade(up);
  } catch (const boost::system::system_error& e) {
    if (!is_quiet_disconnect(e.code())) {
      log::warn("http", std::string("websocket ended: ") + e.what());
    }
  } catch (const std::exception& e) {
    log::error("http", std::string("websocket handler failed: ") + e.what());
  }
  co_return Next::handed_over;
}

// Reads the body (whole, or as a stream for stream_body routes) and runs the handler.
// nullopt when the body could not be read and the connection must close unanswered.
awaitable<std::optional<Response>> run_handler(Connection& conn,
                                               bhttp::request_parser<bhttp::empty_body>& head,
                                               const Route& route, Request& req,
                                               bool& close_after) {
  const Settings& settings = conn.st->settings;
  const std::size_t limit =
      route.options.max_body_bytes ? route.options.max_body_bytes : settings.max_body_bytes;
  error_code ec;
  if (route.options.stream_body) {
    bhttp::request_parser<bhttp::buffer_body> parser{std::move(head)};
    parser.body_limit(limit);
    StreamedBody body(conn.stream, conn.buffer, parser, settings.request_timeout);
    req.body_reader = &body;
    Response res = co_await call_handler(route, req);
    // A body the handler did not read to the end leaves the connection unusable.
    close_after |= !body.done();
    co_return res;
  }
  bhttp::request_parser<bhttp::string_body> parser{std::move(head)};
  parser.body_limit(limit);
  if (!parser.is_done()) {
    co_await bhttp::async_read(conn.stream, conn.buffer, parser,
                               asio::redirect_error(use_awaitable, ec));
  }
  if (ec == bhttp::error::body_limit) {
    close_after = true;
    co_return payload_too_large();
  }
  if (ec) {
    if (!is_quiet_disconnect(ec)) log::warn("http", "reading a request body: " + ec.message());
    co_return std::nullopt;
  }
  req.body = std::move(parser.get().body());
  co_return co_await call_handler(route, req);
}

// An ordinary route: refuses a body announced too large, says "100 Continue" to a client
// that waits for it, then runs the handler. `drain` is set when the body is left unread.
awaitable<std::optional<Response>> serve_route(Connection& conn,
                                               bhttp::request_parser<bhttp::empty_body>& head,
                                               const Route& route, Request& req, unsigned version,
                                               bool& close_after, bool& drain) {
  const Settings& settings = conn.st->settings;
  const std::size_t limit =
      route.options.max_body_bytes ? route.options.max_body_bytes : settings.max_body_bytes;
  if (auto announced = head.content_length(); announced && *announced > limit) {
    close_after = true;
    drain = true;
    co_return payload_too_large();
  }
  if (auto expect = req.headers.get("Expect"); expect && iequals(*expect, "100-continue")) {
    error_code ec;
    bhttp::response<bhttp::empty_body> go_on{bhttp::status::continue_, version};
    co_await bhttp::async_write(conn.stream, go_on, asio::redirect_error(use_awaitable, ec));
    if (ec) co_return std::nullopt;
  }
  co_return co_await run_handler(conn, head, route, req, close_after);
}

// One request whose header has been read: the gate, then the route, then the answer.
awaitable<Next> serve_request(Connection& conn, bhttp::request_parser<bhttp::empty_body>& head) {
  auto& st = *conn.st;
  const Settings& settings = st.settings;
  std::optional<ActiveGuard> guard(std::in_place, *st.active);
  auto started = std::chrono::steady_clock::now();
  conn.stream.expires_after(settings.request_timeout);

  const auto& header = head.get();
  Request req = make_view(header, conn.peer, conn.loopback);
  const unsigned version = header.version();
  const bool head_only = header.method() == bhttp::verb::head;
  bool close_after = !header.keep_alive() || st.stopping;
  const Route* route = st.router.match(req.path);
  bool drain = false;  // answered without reading the body: read and discard it
  std::optional<Response> res = gate(req, route, settings);
  if (res) {
    drain = true;
  } else if (route->upgrade && beast::websocket::is_upgrade(header)) {
    // A WebSocket lives until its client goes; shutdown does not wait for it.
    guard.reset();
    co_return co_await serve_upgrade(conn, head, *route, req, started);
  } else if (route->upgrade) {
    res = Response::json(426, {{"message", "This path takes WebSocket connections only"}});
    res->headers.set("Upgrade", "websocket");
    close_after = true;
  } else {
    res = co_await serve_route(conn, head, *route, req, version, close_after, drain);
    if (!res) co_return Next::close;
  }

  if (drain) {
    // A client that waits for "100 Continue" never sends the body we refuse.
    auto expect = req.headers.get("Expect");
    bool drained = false;
    if (!expect || !iequals(*expect, "100-continue")) {
      drained = co_await drain_body(conn.stream, conn.buffer, head, settings.request_timeout);
    }
    if (!drained) close_after = true;
  }
  add_cors_headers(*res, req, settings.allowed_origins,
                   route ? route->options.expose_headers : std::vector<std::string>{});
  if (settings.wire_compression) compress_answer(req, *res, head_only);
  close_after |= st.stopping.load();
  unsigned status = res->status;
  error_code ec;
  co_await write_response(conn.stream, *res, head_only, !close_after, version,
                          settings.request_timeout, ec);
  access_log(req, status, started);
  co_return ec || close_after ? Next::close : Next::keep_open;
}

// Reads the next request's header. False when the connection is to close: the peer went
// away or idled out, or the header was malformed or too large (answered here).
awaitable<bool> read_head(Connection& conn, bhttp::request_parser<bhttp::empty_body>& head,
                          bool first) {
  const Settings& settings = conn.st->settings;
  head.header_limit(static_cast<std::uint32_t>(settings.max_header_bytes));
  // The body's limit depends on the route and is applied once the route is known.
  head.body_limit(std::numeric_limits<std::uint64_t>::max());
  conn.stream.expires_after(first ? settings.request_timeout : settings.keep_alive_timeout);
  error_code ec;
  co_await bhttp::async_read_header(conn.stream, conn.buffer, head,
                                    asio::redirect_error(use_awaitable, ec));
  if (!ec) co_return true;
  if (is_quiet_disconnect(ec)) co_return false;
  Response refusal = ec == bhttp::error::header_limit
                         ? Response::json(431, {{"message", "Request headers too large"}})
                         : Response::json(400, {{"message", "Malformed request"}});
  error_code ignored;
  co_await write_response(conn.stream, refusal, false, false, 11, settings.request_timeout,
                          ignored);
  co_return false;
}

// `ticket` holds the connection's place (admission.h) for as long as the session lives.
awaitable<void> run_session(std::shared_ptr<Server::State> st, tcp::socket socket,
                            [[maybe_unused]] Admission::Ticket ticket) {
  auto [peer, loopback] = peer_of(socket);
  Connection conn{std::move(st), beast::tcp_stream(std::move(socket)), {}, peer, loopback};
  for (bool first = true; !conn.st->stopping; first = false) {
    bhttp::request_parser<bhttp::empty_body> head;
    if (!co_await read_head(conn, head, first)) break;
    Next next = co_await serve_request(conn, head);
    if (next == Next::handed_over) co_return;
    if (next == Next::close) break;
  }
  error_code ignored;
  conn.stream.socket().shutdown(tcp::socket::shutdown_send, ignored);
}

// A connection past the bounds (admission.h) is closed at once; the refusal is logged at
// most once a minute, so a flood cannot fill the log either.
void refuse_connection(Server::State& st, tcp::socket& socket) {
  error_code ignored;
  socket.close(ignored);
  auto now = std::chrono::duration_cast<std::chrono::seconds>(
                 std::chrono::steady_clock::now().time_since_epoch())
                 .count();
  auto last = st.last_refusal_logged.load();
  if (now - last >= 60 && st.last_refusal_logged.compare_exchange_strong(last, now)) {
    log::warn("http", "connections refused: the limit of open connections was reached (" +
                          std::to_string(st.admission->open()) + " open)");
  }
}

awaitable<void> accept_loop(std::shared_ptr<Server::State> st) {
  for (;;) {
    tcp::socket socket(asio::make_strand(st->ioc));
    error_code ec;
    co_await st->acceptor.async_accept(socket, asio::redirect_error(use_awaitable, ec));
    if (ec) {
      if (ec == asio::error::operation_aborted || st->stopping) co_return;
      // Out of descriptors and the like: wait a moment instead of spinning.
      log::warn("http", "accept failed: " + ec.message());
      asio::steady_timer pause(st->ioc, std::chrono::milliseconds(100));
      co_await pause.async_wait(use_awaitable);
      continue;
    }
    auto ticket = st->admission->admit(peer_of(socket).first);
    if (!ticket) {
      refuse_connection(*st, socket);
      continue;
    }
    socket.set_option(tcp::no_delay(true), ec);
    auto executor = socket.get_executor();
    asio::co_spawn(executor, run_session(st, std::move(socket), std::move(*ticket)),
                   [](std::exception_ptr e) {
                     if (!e) return;
                     try {
                       std::rethrow_exception(e);
                     } catch (const std::exception& ex) {
                       log::error("http", std::string("connection failed: ") + ex.what());
                     }
                   });
  }
}

}  // namespace

Server::Server(asio::io_context& ioc, const Settings& settings, const Router& router)
    : active_(std::make_shared<std::atomic<std::size_t>>(0)) {
  state_ = std::make_shared<State>(ioc, settings, router, active_);
}

Server::~Server() = default;

void Server::start() {
  auto& acc = state_->acceptor;
  tcp::endpoint ep(asio::ip::make_address(state_->settings.listen_host),
                   state_->settings.listen_port);
  acc.open(ep.protocol());
  acc.set_option(asio::socket_base::reuse_address(true));
  acc.bind(ep);
  acc.listen(asio::socket_base::max_listen_connections);
  asio::co_spawn(state_->ioc, accept_loop(state_), asio::detached);
}

void Server::stop_accepting() {
  state_->stopping = true;
  asio::post(state_->ioc, [st = state_] {
    error_code ignored;
    st->acceptor.close(ignored);
  });
}

tcp::endpoint Server::local_endpoint() const {
  return state_->acceptor.local_endpoint();
}

}  // namespace tessivo::http
