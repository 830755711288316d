// Realtime load: many WebSocket clients on loopback, each the change feed of one user
// (vsn 2.0.0, a postgres_changes binding on messages INSERT, the user's own access token),
// while messages are inserted into their conversations. Prints delivery latency from
// just before the insert to the frame's arrival, deliveries per second, and what the
// server spent in memory and processor time.
//
//   load --port P --key K --secret S --users FILE --conversations FILE --pid SERVER_PID
//        [--clients N] [--rate MESSAGES_PER_SECOND] [--seconds S] [--database URL]
//
// FILE of users: one user id per line. FILE of conversations: "<id> <sender id> <members>".
#include <utility>

#include <libpq-fe.h>
#include <sodium.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <utility>
#include <atomic>
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;

namespace {

std::int64_t now_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
}

std::string b64url(std::string_view bytes) {
  std::string out(sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_URLSAFE_NO_PADDING), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                    sodium_base64_VARIANT_URLSAFE_NO_PADDING);
  out.resize(std::strlen(out.c_str()));
  return out;
}

std::string token_for(const std::string& user, const std::string& secret) {
  auto exp = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count() + 7200;
  std::string body = b64url(R"({"alg":"HS256","typ":"JWT"})") + "." +
                     b64url(R"({"sub":")" + user + R"(","role":"authenticated","aud":"authenticated","exp":)" +
                            std::to_string(exp) + "}");
  unsigned char mac[crypto_auth_hmacsha256_BYTES];
  crypto_auth_hmacsha256_state st;
  crypto_auth_hmacsha256_init(&st, reinterpret_cast<const unsigned char*>(secret.data()), secret.size());
  crypto_auth_hmacsha256_update(&st, reinterpret_cast<const unsigned char*>(body.data()), body.size());
  crypto_auth_hmacsha256_final(&st, mac);
  return body + "." + b64url(std::string_view(reinterpret_cast<char*>(mac), sizeof mac));
}

struct Stats {
  std::atomic<int> connected{0}, joined{0}, failed{0};
  std::atomic<long> received{0};
  std::vector<std::uint32_t> latency_us;  // io thread only
};

struct Client : std::enable_shared_from_this<Client> {
  Client(asio::io_context& ioc, Stats& stats) : ws(asio::make_strand(ioc)), stats(stats) {}
  websocket::stream<beast::tcp_stream> ws;
  beast::flat_buffer buffer;
  std::string join_frame, target;
  Stats& stats;
  bool joined = false;
  std::function<void()> on_done;

  void start(const tcp::endpoint& at) {
    beast::get_lowest_layer(ws).expires_after(std::chrono::seconds(30));
    beast::get_lowest_layer(ws).async_connect(at, [self = shared_from_this()](beast::error_code ec) {
      if (ec) return self->fail();
      beast::get_lowest_layer(self->ws).expires_never();
      self->ws.set_option(websocket::stream_base::timeout::suggested(beast::role_type::client));
      self->ws.async_handshake("127.0.0.1", self->target, [self](beast::error_code ec) {
        if (ec) return self->fail();
        self->stats.connected++;
        self->ws.text(true);
        self->ws.async_write(asio::buffer(self->join_frame), [self](beast::error_code ec, std::size_t) {
          if (ec) return self->fail();
          self->read();
        });
      });
    });
  }
  void fail() {
    stats.failed++;
    if (on_done) std::exchange(on_done, nullptr)();
  }
  void read() {
    ws.async_read(buffer, [self = shared_from_this()](beast::error_code ec, std::size_t) {
      if (ec) return;
      std::string_view text(static_cast<const char*>(self->buffer.data().data()), self->buffer.size());
      if (!self->joined) {
        if (text.find("phx_reply") != std::string_view::npos) {
          if (text.find(R"("status":"ok")") != std::string_view::npos) {
            self->joined = true;
            self->stats.joined++;
          } else {
            self->stats.failed++;
          }
          if (self->on_done) std::exchange(self->on_done, nullptr)();
        }
      } else if (auto at = text.find(R"("body": "t=)"); at != std::string_view::npos) {
        std::int64_t sent = std::strtoll(text.data() + at + 11, nullptr, 10);
        auto us = (now_ns() - sent) / 1000;
        self->stats.latency_us.push_back(static_cast<std::uint32_t>(std::max<std::int64_t>(0, us)));
        self->stats.received++;
      }
      self->buffer.clear();
      self->read();
    });
  }
};

struct Conversation {
  std::string id, sender;
  int members = 0;
};

long rss_kib(int pid) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(f, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  }
  return -1;
}

double cpu_seconds(int pid) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
  std::string stat((std::istreambuf_iterator<char>(f)), {});
  auto close = stat.rfind(')');
  std::istringstream rest(stat.substr(close + 2));
  std::string field;
  long utime = 0, stime = 0;
  for (int i = 3; i <= 15 && rest >> field; ++i) {
    if (i == 14) utime = std::stol(field);
    if (i == 15) stime = std::stol(field);
  }
  return double(utime + stime) / double(sysconf(_SC_CLK_TCK));
}

std::uint32_t percentile(std::vector<std::uint32_t>& v, double p) {
  if (v.empty()) return 0;
  std::size_t k = std::min(v.size() - 1, static_cast<std::size_t>(p * double(v.size())));
  std::nth_element(v.begin(), v.begin() + static_cast<long>(k), v.end());
  return v[k];
}

}  // namespace

int main(int argc, char** argv) {
  std::map<std::string, std::string> opt{{"--clients", "5000"}, {"--rate", "500"}, {"--seconds", "20"}};
  for (int i = 1; i + 1 < argc; i += 2) opt[argv[i]] = argv[i + 1];
  for (auto need : {"--port", "--key", "--secret", "--users", "--conversations", "--pid", "--database"}) {
    if (!opt.count(need)) {
      std::cerr << "missing " << need << "\n";
      return 2;
    }
  }
  if (sodium_init() < 0) return 1;
  const int clients = std::stoi(opt["--clients"]);
  const double rate = std::stod(opt["--rate"]);
  const int seconds = std::stoi(opt["--seconds"]);
  const int server = std::stoi(opt["--pid"]);

  std::vector<std::string> users;
  {
    std::ifstream f(opt["--users"]);
    for (std::string line; std::getline(f, line) && int(users.size()) < clients;) {
      if (!line.empty()) users.push_back(line);
    }
  }
  std::vector<Conversation> conversations;
  {
    std::ifstream f(opt["--conversations"]);
    Conversation c;
    while (f >> c.id >> c.sender >> c.members) conversations.push_back(c);
  }

  asio::io_context ioc;
  Stats stats;
  stats.latency_us.reserve(50'000'000);
  tcp::endpoint at(asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(std::stoi(opt["--port"])));
  const std::string target = "/realtime/v1/websocket?apikey=" + opt["--key"] + "&vsn=2.0.0";

  long rss_before = rss_kib(server);
  auto started = Clock::now();
  std::vector<std::shared_ptr<Client>> all;
  std::size_t next = 0;
  int in_flight = 0;
  std::function<void()> launch = [&] {
    while (in_flight < 200 && next < users.size()) {
      auto c = std::make_shared<Client>(ioc, stats);
      c->target = target;
      const auto& user = users[next];
      c->join_frame = R"(["1","1","realtime:changes:)" + user + ":" + std::to_string(next) +
                      R"(","phx_join",{"config":{"broadcast":{"ack":false,"self":false},"presence":{"key":"","enabled":false},"postgres_changes":[{"event":"INSERT","schema":"public","table":"messages"}],"private":false},"access_token":")" +
                      token_for(user, opt["--secret"]) + R"("}])";
      ++in_flight;
      ++next;
      c->on_done = [&] {
        --in_flight;
        asio::post(ioc, launch);
      };
      all.push_back(c);
      c->start(at);
    }
  };
  asio::post(ioc, launch);
  std::thread io([&] { ioc.run(); });
  while (stats.joined + stats.failed < int(users.size())) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  double join_seconds = std::chrono::duration<double>(Clock::now() - started).count();
  std::this_thread::sleep_for(std::chrono::seconds(1));
  long rss_joined = rss_kib(server);

  // Insert messages at the given rate, in transactions of up to 50 rows, round-robin over
  // the conversations; each body carries the time just before its insert.
  PGconn* pg = PQconnectdb(opt["--database"].c_str());
  if (PQstatus(pg) != CONNECTION_OK) {
    std::cerr << "database: " << PQerrorMessage(pg);
    return 1;
  }
  double cpu_start = cpu_seconds(server);
  long expected = 0, inserted = 0;
  std::size_t turn = 0;
  auto t0 = Clock::now();
  const auto end = t0 + std::chrono::seconds(seconds);
  while (Clock::now() < end) {
    double due = rate * std::chrono::duration<double>(Clock::now() - t0).count();
    long batch = std::min<long>(50, static_cast<long>(due) - inserted);
    if (batch <= 0) {
      std::this_thread::sleep_for(std::chrono::microseconds(500));
      continue;
    }
    std::string convs = "{", senders = "{", bodies = "{";
    for (long i = 0; i < batch; ++i) {
      const auto& c = conversations[turn++ % conversations.size()];
      if (i) convs += ',', senders += ',', bodies += ',';
      convs += c.id;
      senders += c.sender;
      bodies += "\"t=" + std::to_string(now_ns()) + "\"";
      expected += c.members;
    }
    convs += '}', senders += '}', bodies += '}';
    const char* params[] = {convs.c_str(), senders.c_str(), bodies.c_str()};
    PGresult* r = PQexecParams(pg,
                               "insert into public.messages (id, conversation_id, sender_id, body) "
                               "select gen_random_uuid(), c, s, b from unnest($1::uuid[], $2::uuid[], $3::text[]) as x(c, s, b)",
                               3, nullptr, params, nullptr, nullptr, 0);
    if (PQresultStatus(r) != PGRES_COMMAND_OK) std::cerr << "insert: " << PQerrorMessage(pg);
    PQclear(r);
    inserted += batch;
  }
  double insert_seconds = std::chrono::duration<double>(Clock::now() - t0).count();
  // Let the last deliveries arrive.
  for (int i = 0; i < 100 && stats.received < expected; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  double elapsed = std::chrono::duration<double>(Clock::now() - t0).count();
  double cpu = cpu_seconds(server) - cpu_start;
  long rss_end = rss_kib(server);
  PQfinish(pg);
  ioc.stop();
  io.join();

  auto& lat = stats.latency_us;
  long received = stats.received;
  std::printf("clients joined            %d of %zu (%d failed) in %.1f s\n", stats.joined.load(), users.size(),
              stats.failed.load(), join_seconds);
  std::printf("conversations             %zu\n", conversations.size());
  std::printf("messages inserted         %ld in %.1f s (%.0f/s)\n", inserted, insert_seconds, inserted / insert_seconds);
  std::printf("deliveries                %ld of %ld expected\n", received, expected);
  std::printf("deliveries per second     %.0f\n", received / elapsed);
  std::printf("server cpu                %.1f s over %.1f s (%.2f cores)\n", cpu, elapsed, cpu / elapsed);
  std::printf("deliveries per cpu-second %.0f\n", cpu > 0 ? received / cpu : 0.0);
  rusage self{};
  getrusage(RUSAGE_SELF, &self);
  std::printf("load client cpu           %.1f s (all of its run)\n",
              double(self.ru_utime.tv_sec + self.ru_stime.tv_sec) + double(self.ru_utime.tv_usec + self.ru_stime.tv_usec) / 1e6);
  std::printf("latency p50 / p90 / p99   %.1f / %.1f / %.1f ms\n", percentile(lat, 0.50) / 1000.0,
              percentile(lat, 0.90) / 1000.0, percentile(lat, 0.99) / 1000.0);
  std::printf("latency max               %.1f ms\n", percentile(lat, 1.0) / 1000.0);
  std::printf("server memory             %.1f MiB idle, %.1f MiB joined, %.1f MiB at the end\n", rss_before / 1024.0,
              rss_joined / 1024.0, rss_end / 1024.0);
  std::printf("memory per connection     %.1f KiB\n",
              stats.joined > 0 ? double(rss_joined - rss_before) / stats.joined : 0.0);
  // The lines bench/board reads (bench/figures.mjs describes them).
  auto board = [](const std::string& figure, double value, const char* unit, const char* better) {
    std::printf("@board {\"figure\":\"%s\",\"value\":%.3f,\"unit\":\"%s\",\"better\":\"%s\"}\n",
                figure.c_str(), value, unit, better);
  };
  const std::string shape = std::to_string(stats.joined.load()) + " feeds, " +
                            std::to_string(static_cast<long>(rate)) +
                            " messages/s";
  board("realtime deliveries per server cpu-second, " + shape, cpu > 0 ? received / cpu : 0.0, "1/s", "higher");
  board("realtime delivered share, " + shape, expected > 0 ? 100.0 * double(received) / double(expected) : 0.0, "%",
        "higher");
  board("realtime latency p50, " + shape, percentile(lat, 0.50) / 1000.0, "ms", "lower");
  board("realtime latency p99, " + shape, percentile(lat, 0.99) / 1000.0, "ms", "lower");
  board("realtime memory per connection", stats.joined > 0 ? double(rss_joined - rss_before) / stats.joined : 0.0,
        "KiB", "lower");
  return 0;
}
