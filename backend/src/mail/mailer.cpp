/*
 * Builds and delivers outgoing mails. When SMTP is not configured, Mailer::send files each mail in
 * DevMailbox, an in-memory list guarded by a mutex; otherwise it moves the work onto a one-thread
 * pool, where send_smtp builds the mail text with compose_message and uploads it through libcurl.
 * address_of extracts the bare sender address, which is used for MAIL FROM and as the Message-ID
 * domain. libcurl pulls the upload through read_upload from an Upload cursor over the composed
 * text, so that text must outlive curl_easy_perform.
 */
#include "mail/mailer.h"

#include <curl/curl.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <cstring>
#include <ctime>

#include "http/message.h"
#include "util/crypto.h"
#include "util/log.h"

namespace tessivo::mail {

// The front of the deque is trimmed so no more than capacity_ entries remain; with capacity 3, a
// fourth add drops the oldest, and with capacity 0 every mail is dropped at once.
void DevMailbox::add(Mail mail, std::chrono::system_clock::time_point sent_at) {
  std::lock_guard lock(mutex_);
  entries_.push_back({std::move(mail), sent_at});
  while (entries_.size() > capacity_) entries_.pop_front();
}

std::vector<MailboxEntry> DevMailbox::list(const std::optional<std::string>& to) const {
  std::lock_guard lock(mutex_);
  std::vector<MailboxEntry> out;
  // Walking in reverse returns the newest first, and the entries are copied while the lock is
  // held, so the caller gets a snapshot.
  for (auto it = entries_.rbegin(); it != entries_.rend(); ++it) {
    if (!to || http::iequals(it->mail.to, *to)) out.push_back(*it);
  }
  return out;
}

std::string address_of(std::string_view from) {
  auto open = from.rfind('<');
  auto close = from.rfind('>');
  if (open != std::string_view::npos && close != std::string_view::npos && close > open) {
    return std::string(from.substr(open + 1, close - open - 1));
  }
  return std::string(from);
}

std::string compose_message(std::string_view from, std::string_view to, std::string_view subject,
                            std::string_view text, std::chrono::system_clock::time_point date,
                            std::string_view message_id) {
  // Header values never carry line breaks: a stray CR or LF would start a new header.
  auto header_safe = [](std::string_view v) {
    std::string out;
    for (char c : v) out.push_back((c == '\r' || c == '\n') ? ' ' : c);
    return out;
  };
  // gmtime_r converts to UTC, so the fixed +0000 offset is correct; the epoch prints as "Thu, 01
  // Jan 1970 00:00:00 +0000".
  std::time_t t = std::chrono::system_clock::to_time_t(date);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char date_text[64];
  std::strftime(date_text, sizeof date_text, "%a, %d %b %Y %H:%M:%S +0000", &tm);

  std::string out;
  out += "Date: " + std::string(date_text) + "\r\n";
  out += "From: " + header_safe(from) + "\r\n";
  out += "To: " + header_safe(to) + "\r\n";
  out += "Subject: " + header_safe(subject) + "\r\n";
  out += "Message-ID: <" + header_safe(message_id) + ">\r\n";
  out += "MIME-Version: 1.0\r\n";
  out += "Content-Type: text/plain; charset=utf-8\r\n";
  out += "Content-Transfer-Encoding: 8bit\r\n";
  out += "\r\n";
  // Every CR is dropped and every LF becomes CRLF, so both "a\r\nb" and "a\nb" become "a\r\nb"; a
  // leading dot is not doubled here.
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '\r') continue;
    if (c == '\n') {
      out += "\r\n";
    } else {
      out.push_back(c);
    }
  }
  // The body must end in a complete line before the terminator; an empty text already ends in the
  // blank line after the headers, so nothing is added.
  if (!out.ends_with("\r\n")) out += "\r\n";
  return out;
}

Mailer::Mailer(const SmtpSettings& smtp, DevMailbox& mailbox) : smtp_(smtp), mailbox_(mailbox) {}

// stop and join make sure the pool thread has exited before smtp_ and mailbox_ go away, since
// send_smtp uses both.
Mailer::~Mailer() {
  smtp_thread_.stop();
  smtp_thread_.join();
}

boost::asio::awaitable<bool> Mailer::send(Mail mail) {
  if (!smtp_.configured()) {
    // The code itself never goes to the log: the mailbox shows it to this machine only.
    log::info("mail", "dev mailbox: \"" + mail.subject + "\" filed");
    mailbox_.add(std::move(mail), std::chrono::system_clock::now());
    co_return true;
  }
  // mail is captured by reference, which holds because this coroutine's frame stays suspended
  // until the pool's coroutine completes.
  co_return co_await boost::asio::co_spawn(
      smtp_thread_, [this, &mail]() -> boost::asio::awaitable<bool> { co_return send_smtp(mail); },
      boost::asio::use_awaitable);
}

namespace {

struct Upload {
  std::string_view data;
  std::size_t offset = 0;
};

// libcurl read callback: for a 100-byte message and a 64-byte buffer it returns 64, then 36, then
// 0, and the 0 ends the upload.
std::size_t read_upload(char* buffer, std::size_t size, std::size_t count, void* user) {
  auto* up = static_cast<Upload*>(user);
  std::size_t n = std::min(size * count, up->data.size() - up->offset);
  std::memcpy(buffer, up->data.data() + up->offset, n);
  up->offset += n;
  return n;
}

bool is_loopback_url(std::string_view url) {
  auto host_start = url.find("://");
  if (host_start == std::string_view::npos) return false;
  auto host = url.substr(host_start + 3);
  if (auto at = host.find('@'); at != std::string_view::npos) host = host.substr(at + 1);
  return host.starts_with("127.") || host.starts_with("localhost") || host.starts_with("[::1]");
}

}  // namespace

bool Mailer::send_smtp(const Mail& mail) {
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), &curl_easy_cleanup);
  if (!curl) return false;
  std::string from = address_of(smtp_.from);
  std::string domain =
      from.substr(from.find('@') == std::string::npos ? from.size() : from.find('@') + 1);
  std::string message_id =
      crypto::to_hex(crypto::random_bytes(16)) + "@" + (domain.empty() ? "tessivo" : domain);
  std::string message = compose_message(smtp_.from, mail.to, mail.subject, mail.text,
                                        std::chrono::system_clock::now(), message_id);
  // Upload views message; both stay alive until this function returns, after curl_easy_perform.
  Upload upload{message};
  std::string mail_from = "<" + from + ">";
  std::string rcpt_text = "<" + mail.to + ">";
  curl_slist* rcpt = curl_slist_append(nullptr, rcpt_text.c_str());
  std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> rcpt_guard(rcpt,
                                                                         &curl_slist_free_all);

  CURL* c = curl.get();
  curl_easy_setopt(c, CURLOPT_URL, smtp_.url.c_str());
  if (!smtp_.user.empty()) {
    curl_easy_setopt(c, CURLOPT_USERNAME, smtp_.user.c_str());
    curl_easy_setopt(c, CURLOPT_PASSWORD, smtp_.password.c_str());
  }
  // Credentials and codes must not cross the network in clear: TLS is required except
  // for a relay on this machine.
  curl_easy_setopt(c, CURLOPT_USE_SSL,
                   is_loopback_url(smtp_.url) ? CURLUSESSL_TRY : CURLUSESSL_ALL);
  curl_easy_setopt(c, CURLOPT_MAIL_FROM, mail_from.c_str());
  curl_easy_setopt(c, CURLOPT_MAIL_RCPT, rcpt);
  curl_easy_setopt(c, CURLOPT_READFUNCTION, &read_upload);
  curl_easy_setopt(c, CURLOPT_READDATA, &upload);
  curl_easy_setopt(c, CURLOPT_UPLOAD, 1L);
  // NOSIGNAL keeps libcurl from using signals for its time-outs on this worker thread; the 10 s
  // connect and 30 s total limits bound how long the pool thread is held.
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, 10L);
  curl_easy_setopt(c, CURLOPT_TIMEOUT, 30L);
  CURLcode rc = curl_easy_perform(c);
  if (rc != CURLE_OK) {
    // Only libcurl's error text is logged, never the mail itself.
    log::error("mail", std::string("SMTP delivery failed: ") + curl_easy_strerror(rc));
    return false;
  }
  log::info("mail", "sent \"" + mail.subject + "\" by SMTP");
  return true;
}

}  // namespace tessivo::mail
