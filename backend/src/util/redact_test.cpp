#include "util/redact.h"

#include <gtest/gtest.h>

namespace tessivo {
namespace {

TEST(Redact, DatabaseUrlPasswordsAreMaskedInEveryForm) {
  struct Case {
    std::string url;
    std::string masked;
  };
  const std::vector<Case> cases = {
      {"postgresql://tessivo:s3cret@db.example:5432/tessivo",
       "postgresql://tessivo:***@db.example:5432/tessivo"},
      {"postgres://u:p%40ss@h/db", "postgres://u:***@h/db"},
      {"postgresql://u:pa/ss@w@h/db", "postgresql://u:***@h/db"},
      {"postgresql://u@h/db?password=s3cret&sslmode=require",
       "postgresql://u@h/db?password=***&sslmode=require"},
      {"postgresql://h/db?sslmode=require&PassWord=x",
       "postgresql://h/db?sslmode=require&PassWord=***"},
      {"postgresql://h/db?pass%77ord=x", "postgresql://h/db?pass%77ord=***"},
      {"postgresql://h/db?sslpassword=x", "postgresql://h/db?sslpassword=***"},
      {"host=h password=s3cret dbname=d", "host=h password=*** dbname=d"},
      {"host=h password = 'se cr\\'et' user=u", "host=h password = *** user=u"},
      {"PASSWORD=x", "PASSWORD=***"},
      {"postgresql://u@h/db", "postgresql://u@h/db"},
      {"smtps://mailer:hunter2@smtp.example:465", "smtps://mailer:***@smtp.example:465"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(mask_url_password(c.url), c.masked) << c.url;
    std::string text = "failed: " + c.url + " and again " + c.url;
    std::string redacted = redact(text, secrets_in(c.url));
    for (const auto& secret : secrets_in(c.url)) {
      EXPECT_EQ(redacted.find(secret), std::string::npos) << c.url << " leaks " << secret;
    }
  }
}

}  // namespace
}  // namespace tessivo
