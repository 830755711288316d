// tessivo-backend: the local backend.
//
//   tessivo-backend serve [settings]            serve HTTP and WebSocket until SIGTERM/SIGINT
//   tessivo-backend admin <command> [settings]  operator commands (see admin/admin.h)
//   tessivo-backend --help                      settings and commands
#include <curl/curl.h>

#include <boost/asio/signal_set.hpp>
#include <csignal>
#include <cstdlib>
#include <iostream>
#include <thread>

#include "admin/admin.h"
#include "auth/rate_limiter.h"
#include "db/pool.h"
#include "http/server.h"
#include "mail/mailer.h"
#include "server/modules.h"
#include "settings/settings.h"
#include "util/crypto.h"
#include "util/log.h"

namespace {

using namespace tessivo;
namespace asio = boost::asio;

// Gives nullopt only when the variable is unset; a variable that is set but empty is still passed
// on as a value.
std::optional<std::string> from_environment(std::string_view name) {
  if (const char* v = std::getenv(std::string(name).c_str())) return std::string(v);
  return std::nullopt;
}

// Returns the first problem found as a message, or an empty string when serving can go ahead; only
// serve runs this check, admin commands do not.
std::string check_serve_settings(const Settings& s) {
  if (s.database_url.empty()) return "TESSIVO_DATABASE_URL is not set";
  if (s.jwt_secret.size() < 32) return "TESSIVO_JWT_SECRET must be at least 32 characters";
  if (s.publishable_key.empty()) return "TESSIVO_PUBLISHABLE_KEY is not set";
  if (auto media = s.media.problem(); !media.empty()) return media;
  return {};
}

// Stops accepting, lets requests in flight finish (up to the grace time), then stops.
void begin_shutdown(asio::io_context& ioc, http::Server& server, const Settings& settings) {
  log::info("server", "stopping: finishing requests in flight");
  server.stop_accepting();
  asio::co_spawn(
      ioc,
      [&ioc, &server, deadline = std::chrono::steady_clock::now() + settings.shutdown_grace]()
          -> asio::awaitable<void> {
        asio::steady_timer pause(ioc);
        // Polls every 20 ms until no request is active or the grace deadline passes, whichever
        // comes first.
        while (server.active_requests() > 0 && std::chrono::steady_clock::now() < deadline) {
          pause.expires_after(std::chrono::milliseconds(20));
          co_await pause.async_wait(asio::use_awaitable);
        }
        if (server.active_requests() > 0)
          log::warn("server", "grace time over; closing open requests");
        // Stopping the context makes every run() return, which lets serve join its threads and
        // then stop the pool.
        ioc.stop();
      },
      asio::detached);
}

int serve(const Settings& settings) {
  if (auto problem = check_serve_settings(settings); !problem.empty()) {
    std::cerr << "serve: " << problem << "\n";
    return 2;
  }
  // With SIGPIPE ignored, a write to a peer that has hung up fails with an error instead of ending
  // the process.
  std::signal(SIGPIPE, SIG_IGN);

  // io_threads is both the concurrency hint and the number of threads that run the context: the
  // loop below starts io_threads - 1 of them, and this thread is the last.
  asio::io_context ioc(static_cast<int>(settings.io_threads));
  db::Pool pool(
      db::PoolOptions{settings.database_url, settings.db_connections, settings.statement_timeout});
  mail::DevMailbox mailbox;
  mail::Mailer mailer(settings.smtp, mailbox);
  auth::RateLimiter limits;
  server::Services services{settings, pool, mailer, mailbox, limits};
  http::Router router;
  server::register_modules(router, services);

  http::Server server(ioc, settings, router);
  try {
    server.start();
  } catch (const std::exception& e) {
    std::cerr << "serve: cannot listen on " << settings.listen_host << ":" << settings.listen_port
              << ": " << e.what() << "\n";
    return 1;
  }
  log::info("server", "listening on http://" + settings.listen_host + ":" +
                          std::to_string(server.local_endpoint().port()) + " (" +
                          settings.describe() + ")");

  asio::signal_set signals(ioc, SIGINT, SIGTERM);
  // The wait is armed once, so only the first SIGINT or SIGTERM starts a shutdown; a wait that
  // ends with an error starts none.
  signals.async_wait([&](const boost::system::error_code& ec, int) {
    if (!ec) begin_shutdown(ioc, server, settings);
  });

  std::vector<std::thread> threads;
  for (std::size_t i = 1; i < settings.io_threads; ++i) threads.emplace_back([&ioc] { ioc.run(); });
  ioc.run();
  for (auto& t : threads) t.join();
  // The pool stops only after every I/O thread has returned, so no handler can still be using a
  // connection.
  pool.stop();
  log::info("server", "stopped");
  return 0;
}

void print_help() {
  std::cout << "tessivo-backend: the local backend of Velmora Quessa Tessivo\n\n"
               "usage:\n"
               "  tessivo-backend serve [settings]\n"
               "  tessivo-backend admin <command> [settings]\n\n"
            << admin::usage() << "\nsettings (flag, or environment variable):\n"
            << settings_help();
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> words, flags;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    // Help wins wherever it appears, before libraries are set up or settings are read.
    if (arg == "--help" || arg == "-h") {
      print_help();
      return 0;
    }
    if (arg == "--yes") {
      words.push_back(arg);  // a confirmation word for admin commands, not a setting
    } else if (arg.rfind("--", 0) == 0) {
      flags.push_back(arg);
      // A flag without = takes the next argument as its value, so --name value passes two entries
      // and --name=value passes one; a valueless flag at the very end stays alone.
      if (arg.find('=') == std::string::npos && i + 1 < argc) flags.push_back(argv[++i]);
    } else {
      words.push_back(arg);
    }
  }
  // Exit code 2 marks usage and settings problems, and 1 marks a failure to initialise or to
  // listen.
  if (words.empty()) {
    print_help();
    return 2;
  }
  if (!crypto::init() || curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) {
    std::cerr << "cannot initialise libsodium or libcurl\n";
    return 1;
  }
  auto parsed = parse_settings(flags, from_environment);
  if (auto* problem = std::get_if<std::string>(&parsed)) {
    std::cerr << "settings: " << *problem << "\n";
    return 2;
  }
  const Settings& settings = std::get<Settings>(parsed);

  // serve takes no further words; serve followed by anything else falls through to unknown
  // command.
  if (words[0] == "serve" && words.size() == 1) return serve(settings);
  // The remaining words, including any --yes, go to admin::run.
  if (words[0] == "admin") return admin::run({words.begin() + 1, words.end()}, settings);
  std::cerr << "unknown command '" << words[0] << "' (try --help)\n";
  return 2;
}
