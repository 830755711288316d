#include "client_env.h"

#include <gtest/gtest.h>

namespace tessivo::host {
namespace {

using Env = std::map<std::string, std::string>;

TEST(ClientEnv, ReadsTheFileAsTheInterfaceBuildDoes) {
  const std::pair<const char*, Env> cases[] = {
      {"SUPABASE_URL=http://127.0.0.1:55321\nSUPABASE_PUBLISHABLE_KEY=sb_publishable_x\n",
       {{"SUPABASE_URL", "http://127.0.0.1:55321"},
        {"SUPABASE_PUBLISHABLE_KEY", "sb_publishable_x"}}},
      // Quotes, spaces and Windows line ends: the interface build takes the bare value.
      {"  SUPABASE_URL = \"https://abcd.supabase.co\"  \r\nMEDIA_DOMAIN='livekit.cloud'\r\n",
       {{"SUPABASE_URL", "https://abcd.supabase.co"}, {"MEDIA_DOMAIN", "livekit.cloud"}}},
      // Only one matching pair goes; a lone or mismatched quote stays.
      {"A=\"\"x\"\"\nB=\"x'\nC=\"\nD=''", {{"A", "\"x\""}, {"B", "\"x'"}, {"C", "\""}, {"D", ""}}},
      // Comments, lower-case or odd keys and lines without "=" are not settings.
      {"# SUPABASE_URL=http://old\nsupabase_url=x\nexport KEY=x\n1KEY=x\nKEY-2=x\nnothing\n=x", {}},
      // The value is everything after the first "="; a later line wins.
      {"KEY=a=b\nKEY=c=d", {{"KEY", "c=d"}}},
      {"", {}},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(parseClientEnv(text), expected) << text;
}

}  // namespace
}  // namespace tessivo::host
