/*
 * Tests the mail module. It covers compose_message's header cleaning and CRLF bodies, address_of,
 * and DevMailbox's order, case-blind filter and cap. It also covers SMTP delivery through libcurl
 * against FakeSmtp, a one-connection SMTP server on a loopback port running on its own thread. The
 * SMTP tests drive Mailer::send on a local io_context, then join the server thread before looking
 * at what it recorded.
 */
#include "mail/mailer.h"

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/write.hpp>
#include <thread>

namespace tessivo::mail {
namespace {

// The subject's CRLF becomes two spaces, which keeps "Bcc:" inside the Subject line; time_point{}
// is the epoch.
TEST(Compose, HeadersCannotBeInjectedAndLinesEndInCrlf) {
  auto text = compose_message("Tessivo <no-reply@example.test>", "a@example.test",
                              "Code\r\nBcc: victim@example.test", "line one\nline two\r\n.\nend",
                              std::chrono::system_clock::time_point{}, "id@example.test");
  EXPECT_EQ(text.find("\r\nBcc:"), std::string::npos);
  EXPECT_NE(text.find("Subject: Code  Bcc: victim@example.test\r\n"), std::string::npos);
  EXPECT_NE(text.find("Date: Thu, 01 Jan 1970 00:00:00 +0000\r\n"), std::string::npos);
  EXPECT_NE(text.find("\r\n\r\nline one\r\nline two\r\n.\r\nend\r\n"), std::string::npos);
  // No bare "\n\n" shows that every LF in the body turned into CRLF.
  EXPECT_EQ(text.find("\n\n"), std::string::npos);
}

TEST(Compose, AddressOfANamedSender) {
  EXPECT_EQ(address_of("Velmora Quessa Tessivo <no-reply@ship.example>"), "no-reply@ship.example");
  EXPECT_EQ(address_of("plain@ship.example"), "plain@ship.example");
}

TEST(DevMailbox, NewestFirstPerAddressAndCapped) {
  DevMailbox box(3);
  auto t = std::chrono::system_clock::time_point{};
  box.add({"a@x.test", "s1", "t", "111111"}, t);
  box.add({"b@x.test", "s2", "t", "222222"}, t);
  box.add({"A@X.test", "s3", "t", "333333"}, t);
  auto for_a = box.list(std::string("a@x.test"));
  ASSERT_EQ(for_a.size(), 2u);
  EXPECT_EQ(for_a[0].mail.code, "333333");
  box.add({"c@x.test", "s4", "t", "444444"}, t);
  EXPECT_EQ(box.list(std::nullopt).size(), 3u);
  EXPECT_EQ(box.list(std::string("a@x.test")).size(), 1u) << "the oldest mail went past the cap";
}

}  // namespace
}  // namespace tessivo::mail

// ── SMTP through libcurl against a small fake server on loopback ──────────────────

namespace tessivo::mail {
namespace {

namespace asio = boost::asio;

// Speaks just enough SMTP for one mail and records what the client sent.
struct FakeSmtp {
  asio::io_context ioc;
  // Port 0 lets the OS pick a free port, which the test reads back through local_endpoint.
  asio::ip::tcp::acceptor acceptor{ioc, {asio::ip::make_address("127.0.0.1"), 0}};
  std::vector<std::string> commands;
  std::string data;
  std::thread thread;

  void start() {
    thread = std::thread([this] {
      try {
        serve();
      } catch (const std::exception& e) {
        commands.push_back(std::string("server stopped: ") + e.what());
      }
    });
  }

  // Serves exactly one connection and returns on QUIT, which ends the thread the test joins.
  void serve() {
    {
      asio::ip::tcp::socket s(ioc);
      acceptor.accept(s);
      asio::streambuf in;
      auto say = [&](std::string_view line) { asio::write(s, asio::buffer(line)); };
      auto read_line = [&] {
        asio::read_until(s, in, "\r\n");
        std::istream is(&in);
        std::string line;
        std::getline(is, line);
        // getline splits on LF only, so the trailing CR is removed here.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        return line;
      };
      say("220 fake ESMTP\r\n");
      for (;;) {
        std::string line = read_line();
        commands.push_back(line);
        if (line.starts_with("EHLO")) {
          say("250-fake\r\n250 AUTH PLAIN\r\n");
        } else if (line == "AUTH PLAIN") {
          say("334 \r\n");
          commands.back() += " " + read_line();
          say("235 ok\r\n");
        } else if (line.starts_with("AUTH")) {
          say("235 ok\r\n");
        } else if (line == "DATA") {
          say("354 go on\r\n");
          // DATA lines up to a lone "." are stored with LF ends and kept as received, so a doubled
          // leading dot stays visible.
          for (;;) {
            std::string body_line = read_line();
            if (body_line == ".") break;
            data += body_line + "\n";
          }
          say("250 queued\r\n");
        } else if (line == "QUIT") {
          say("221 bye\r\n");
          return;
        } else {
          // MAIL FROM, RCPT TO and any other command get a plain 250.
          say("250 ok\r\n");
        }
      }
    }
  }
};

TEST(Smtp, DeliversOneMailWithCredentialsAndDotStuffing) {
  curl_global_init(CURL_GLOBAL_DEFAULT);
  FakeSmtp server;
  server.start();
  SmtpSettings smtp;
  // A loopback URL makes TLS optional (CURLUSESSL_TRY), so the plain-text fake server is accepted.
  smtp.url = "smtp://127.0.0.1:" + std::to_string(server.acceptor.local_endpoint().port());
  smtp.user = "mailer";
  smtp.password = "s3cret";
  smtp.from = "Tessivo <no-reply@ship.example>";
  DevMailbox box;
  Mailer mailer(smtp, box);
  EXPECT_FALSE(mailer.uses_dev_mailbox());

  asio::io_context ioc;
  std::optional<bool> sent;
  asio::co_spawn(
      ioc, mailer.send({"crew@ship.example", "Your code", "Code 123456\n.hidden line\n", "123456"}),
      [&](std::exception_ptr, bool ok) { sent = ok; });
  ioc.run();
  // The server thread writes commands and data, so it is joined before they are read.
  server.thread.join();

  ASSERT_EQ(sent, true);
  EXPECT_TRUE(box.list(std::nullopt).empty()) << "SMTP mails do not go to the dev mailbox";
  auto has = [&](std::string_view prefix) {
    return std::any_of(server.commands.begin(), server.commands.end(),
                       [&](const std::string& c) { return c.starts_with(prefix); });
  };
  EXPECT_TRUE(has("MAIL FROM:<no-reply@ship.example>"));
  EXPECT_TRUE(has("RCPT TO:<crew@ship.example>"));
  // AUTH PLAIN carries "\0mailer\0s3cret" in base64.
  std::string log;
  for (const auto& c : server.commands) log += c + " | ";
  EXPECT_TRUE(has("AUTH PLAIN AG1haWxlcgBzM2NyZXQ=")) << log;
  // The server stored lines with LF ends, so the header is matched with "\n".
  EXPECT_NE(server.data.find("Subject: Your code\n"), std::string::npos);
  EXPECT_NE(server.data.find("Code 123456\n"), std::string::npos);
  EXPECT_NE(server.data.find("\n..hidden line\n"), std::string::npos)
      << "a leading dot is doubled on the wire";
}

TEST(Smtp, AnUnreachableServerReportsFailure) {
  curl_global_init(CURL_GLOBAL_DEFAULT);
  asio::io_context probe;
  // The port was free a moment ago; with no user set, no credentials are sent, and the refused
  // connection should make send yield false.
  asio::ip::tcp::acceptor closed(probe, {asio::ip::make_address("127.0.0.1"), 0});
  auto port = closed.local_endpoint().port();
  closed.close();  // nothing listens there now
  SmtpSettings smtp;
  smtp.url = "smtp://127.0.0.1:" + std::to_string(port);
  DevMailbox box;
  Mailer mailer(smtp, box);
  asio::io_context ioc;
  std::optional<bool> sent;
  asio::co_spawn(ioc, mailer.send({"crew@ship.example", "s", "t", "1"}),
                 [&](std::exception_ptr, bool ok) { sent = ok; });
  ioc.run();
  EXPECT_EQ(sent, false);
}

}  // namespace
}  // namespace tessivo::mail
