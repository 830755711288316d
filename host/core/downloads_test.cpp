/*
 * Runs suggested download names through cleaning and collision checks: one table of inputs against
 * expected names, plus targeted cases for length and existing files.
 */
#include "downloads.h"

#include <gtest/gtest.h>

#include <set>

namespace tessivo::host {
namespace {

TEST(DownloadNames, AreCleanedUp) {
  // Only the part after the last slash or backslash survives, so "../../.bashrc" becomes ".bashrc"
  // and then loses its leading dot.
  const std::pair<std::string, std::string> cases[] = {
      {"report.pdf", "report.pdf"},
      {"Fangst 2024 – nord.xlsx", "Fangst 2024 – nord.xlsx"},
      {"../../.bashrc", "bashrc"},
      {"..\\..\\Windows\\system32\\evil.dll", "evil.dll"},
      {"/etc/passwd", "passwd"},
      {"C:\\Users\\crew\\photo.jpg", "photo.jpg"},
      {"a<b>c:d\"e|f?g*h.txt", "a_b_c_d_e_f_g_h.txt"},
      {"tab\there\nnewline\x7f.txt", "tabherenewline.txt"},
      {"invoice\u202Efdp.exe", "invoicefdp.exe"},  // right-to-left override
      {"zero\u200Bwidth.txt", "zerowidth.txt"},
      {"  spaced.txt  ", "spaced.txt"},
      {"trailing.dots...", "trailing.dots"},
      {"...", "download"},
      {"", "download"},
      {"/", "download"},
      {"..", "download"},
      {"CON", "_CON"},
      {"nul.txt", "_nul.txt"},
      {"com1.log", "_com1.log"},
      {"console.txt", "console.txt"},
      {std::string("bad\xff\xfe utf8.txt"), "bad\uFFFD\uFFFD utf8.txt"},
      {std::string("nul\0byte.txt", 12), "nulbyte.txt"},
  };
  // Each bad byte of "\xff\xfe" becomes its own U+FFFD. The explicit length keeps the NUL in the
  // input, where it is then dropped as a control character.
  for (const auto& [in, out] : cases) EXPECT_EQ(sanitizeDownloadName(in), out) << in;
}

TEST(DownloadNames, AreBoundedWithoutSplittingCharactersOrLosingTheExtension) {
  std::string longName;
  for (int i = 0; i < 150; ++i) longName += "ø";  // two bytes each
  // 150 two-byte characters plus ".jpeg" make 305 bytes. The stem is cut at 195, backs off to 194
  // because byte 195 continues a character, and the result is 199 bytes.
  const auto clean = sanitizeDownloadName(longName + ".jpeg");
  EXPECT_LE(clean.size(), 200u);
  EXPECT_TRUE(clean.ends_with("ø.jpeg")) << clean;

  const auto noExtension = sanitizeDownloadName(std::string(400, 'x'));
  EXPECT_EQ(noExtension, std::string(200, 'x'));
}

TEST(DownloadNames, NeverReplaceAnExistingFile) {
  std::set<std::string> folder = {"report.pdf", "report (1).pdf", "notes", ".profile"};
  auto taken = [&](const std::string& name) { return folder.contains(name); };
  EXPECT_EQ(uniqueDownloadName("new.pdf", taken), "new.pdf");
  EXPECT_EQ(uniqueDownloadName("report.pdf", taken), "report (2).pdf");
  EXPECT_EQ(uniqueDownloadName("notes", taken), "notes (1)");
  // A leading dot starts no extension, so the number goes at the end.
  EXPECT_EQ(uniqueDownloadName(".profile", taken), ".profile (1)");
  // When every candidate is taken, the search gives up after 99999 numbers and returns empty.
  EXPECT_EQ(uniqueDownloadName("x", [](const std::string&) { return true; }), "");
}

}  // namespace
}  // namespace tessivo::host
