// Outgoing mail. With SMTP configured (TESSIVO_SMTP_URL) mails go out through libcurl;
// otherwise they land in the dev mailbox, which `GET /mailbox/v1/messages?to=…` shows
// to callers on this machine (the code is never written to the log).
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/thread_pool.hpp>
#include <chrono>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "settings/settings.h"

namespace tessivo::mail {

struct Mail {
  std::string to;  // a checked address (no white space or control characters)
  std::string subject;
  std::string text;
  std::string code;  // the one-time code the mail carries (shown by the dev mailbox)
};

struct MailboxEntry {
  Mail mail;
  std::chrono::system_clock::time_point sent_at;
};

// The dev mailbox: the newest mails, kept in memory (the oldest go past a cap).
class DevMailbox {
 public:
  explicit DevMailbox(std::size_t capacity = 1000) : capacity_(capacity) {}
  void add(Mail mail, std::chrono::system_clock::time_point sent_at);
  // Newest first; only mails to `to` (compared without case) when given.
  std::vector<MailboxEntry> list(const std::optional<std::string>& to) const;

 private:
  std::size_t capacity_;
  mutable std::mutex mutex_;
  std::deque<MailboxEntry> entries_;  // oldest at the front
};

// The RFC 5322 text of a plain-text mail (CRLF line ends, UTF-8, 8bit).
std::string compose_message(std::string_view from, std::string_view to, std::string_view subject,
                            std::string_view text, std::chrono::system_clock::time_point date,
                            std::string_view message_id);

// The address inside "Name <address>", or the whole text when there are no brackets.
std::string address_of(std::string_view from);

class Mailer {
 public:
  Mailer(const SmtpSettings& smtp, DevMailbox& mailbox);
  ~Mailer();

  bool uses_dev_mailbox() const { return !smtp_.configured(); }
  // Sends (SMTP on a thread of its own, so the I/O threads never wait for a mail
  // server) or files the mail in the dev mailbox. False when SMTP failed; the
  // failure is logged without the mail's contents.
  boost::asio::awaitable<bool> send(Mail mail);

 private:
  bool send_smtp(const Mail& mail);

  SmtpSettings smtp_;
  DevMailbox& mailbox_;
  boost::asio::thread_pool smtp_thread_{1};
};

}  // namespace tessivo::mail
