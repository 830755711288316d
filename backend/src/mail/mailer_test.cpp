#include "mail/mailer.h"

#include <gtest/gtest.h>

namespace tessivo::mail {
namespace {

TEST(Compose, HeadersCannotBeInjectedAndLinesEndInCrlf) {
  auto text = compose_message("Tessivo <no-reply@example.test>", "a@example.test",
                              "Code\r\nBcc: victim@example.test", "line one\nline two\r\n.\nend",
                              std::chrono::system_clock::time_point{}, "id@example.test");
  EXPECT_EQ(text.find("\r\nBcc:"), std::string::npos);
  EXPECT_NE(text.find("Subject: Code  Bcc: victim@example.test\r\n"), std::string::npos);
  EXPECT_NE(text.find("Date: Thu, 01 Jan 1970 00:00:00 +0000\r\n"), std::string::npos);
  EXPECT_NE(text.find("\r\n\r\nline one\r\nline two\r\n.\r\nend\r\n"), std::string::npos);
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
