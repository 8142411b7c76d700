// The narrow error line's system text over real Windows code pages: a
// single-byte page and a double-byte one, named explicitly so the result
// does not depend on the machine's own ANSI page.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "fakes/log_fixture.h"
#include "frame/conversions.h"
#include "platform/win32/codepage_win32.h"

namespace {

using cvca::platform::ScopedOverride;

class Win32CodePageTest : public cvca::fakes::LoggingTest {};

TEST_F(Win32CodePageTest, SystemTextInTheAnsiPageCutBetweenCharacters) {
  const std::u16string x253(253, u'x'), x252(252, u'x');
  const struct {
    const char* name;
    unsigned codePage;
    std::u16string text;
    std::string want;
  } cases[] = {
      {"1252 punctuation", 1252, u"It\u2019s \u201cfour\u201d \u2026 \u20ac5", "It\x92s \x93" "four\x94 \x85 \x80" "5"},
      {"1252 lacks the character", 1252, u"\u65e5\u0416", "??"},
      {"932 double-byte", 932, u"\u65e5\u672c x", "\x93\xfa\x96\x7b x"},
      {"932 lead byte would be the last", 932, x253 + u"\u65e5", std::string(253, 'x')},
      {"932 character ends at the limit", 932, x252 + u"\u65e5\u672c", std::string(252, 'x') + "\x93\xfa"},
      {"936 double-byte", 936, x252 + u"\u4e2d\u6587", std::string(252, 'x') + "\xd6\xd0"},
  };
  for (const auto& c : cases) {
    const auto codePage = cvca::platform::win32::MakeCodePage(c.codePage);
    ScopedOverride<cvca::platform::CodePage> use(*codePage);
    EXPECT_EQ(cvca::WideToAnsi(c.text, 254), c.want) << c.name;
    // The same text through the error writer.
    errors_.texts[5] = c.text;
    errors_.lastError = 5;
    const std::size_t before = LogBytes().size();
    InstallLog::Error("cp");
    EXPECT_EQ(LogBytes().substr(before), "(1000, +0 ms) Dec 09 18:11:05: ERROR: cp : 5 : " + c.want + "\r\n") << c.name;
  }
}

}  // namespace
