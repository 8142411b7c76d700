// The POSIX build's stand-ins for the system's ANSI code page.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "platform/posix/codepage_posix.h"

namespace {

using cvca::platform::posix::MakeCodePage;

TEST(PosixCodePage, Windows1252AndLatin1BothWays) {
  const std::string high = "\x80\x81\x8d\x9f\xa0\xff";
  const struct {
    unsigned page;
    std::u16string wide;      // of the bytes in `high`
    std::u16string lacking;   // characters the page has no byte for
  } cases[] = {
      {1252, u"\u20ac\u0081\u008d\u0178\u00a0\u00ff", u"\u0080\u009f\u65e5"},
      {28591, u"\u0080\u0081\u008d\u009f\u00a0\u00ff", u"\u20ac\u0178\u65e5"},
  };
  for (const auto& c : cases) {
    const auto page = MakeCodePage(c.page);
    ASSERT_NE(page, nullptr) << c.page;
    EXPECT_EQ(page->AnsiToWide(high), c.wide) << c.page;
    EXPECT_EQ(page->WideToAnsi(c.wide), high) << c.page;
    EXPECT_EQ(page->WideToAnsi(c.lacking), "???") << c.page;
  }
  EXPECT_EQ(MakeCodePage(932), nullptr);
}

// Bytes 1 to 255 through the default seam must convert exactly as the page named by
// CVCA_ANSI_CODE_PAGE does, so the seam uses that build setting.
TEST(PosixCodePage, TheSeamUsesTheBuildsStandIn) {
  const auto page = MakeCodePage(CVCA_ANSI_CODE_PAGE);
  ASSERT_NE(page, nullptr);
  std::string bytes;
  for (int b = 1; b < 256; ++b) bytes.push_back(static_cast<char>(b));
  EXPECT_EQ(cvca::platform::GetCodePage().AnsiToWide(bytes), page->AnsiToWide(bytes));
}

}  // namespace
