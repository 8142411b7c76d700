/*
 * Tests the frame's text conversions: UTF-8 and ANSI to UTF-16, UTF-16 to ANSI and UTF-8, and
 * Util::Directory. The ANSI tests override the platform code page with Windows-1252 for their
 * scope, so their bytes are fixed on any machine. The Util results are heap strings that the tests
 * free through HeapPtr.
 */
#include "frame/conversions.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

#include "base/utf.h"
#include "fakes/western_code_page.h"
#include "platform/codepage.h"

namespace {

// The Util conversions' results are freed here with std::free.
struct FreeDeleter {
  void operator()(void* p) const { std::free(p); }
};
template <class T>
using HeapPtr = std::unique_ptr<T, FreeDeleter>;

// Null from the conversion maps to nullopt; otherwise the text is copied up to its terminating
// zero.
std::optional<std::u16string> Wide(char16_t* (*convert)(const char*), const char* input) {
  HeapPtr<char16_t> result(convert(input));
  if (!result) return std::nullopt;
  return std::u16string(result.get());
}

TEST(Utf8ToWide, Contracts) {
  const struct {
    const char* name;
    const char* input;
    std::optional<std::u16string> want;
  } cases[] = {
      {"absent", nullptr, std::nullopt},
      {"empty", "", u""},
      {"ascii", "config/agent", u"config/agent"},
      {"two-byte", "\xc3\x9c", u"\u00dc"},
      {"four-byte", "\xf0\x9f\x98\x80", u"\U0001F600"},
      {"stray byte replaced", "a\xff" "b", u"a\ufffd" "b"},
      {"truncated sequence replaced", "\xe2\x9c", u"\ufffd"},
      {"overlong replaced", "\xc0\xaf", u"\ufffd\ufffd"},
      {"encoded surrogate replaced", "\xed\xa0\x80", u"\ufffd\ufffd\ufffd"},
  };
  // Invalid UTF-8 becomes U+FFFD, once per rejected byte in the overlong and encoded-surrogate
  // cases, so those give two and three replacements.
  for (const auto& c : cases) EXPECT_EQ(Wide(Util::Utf8ToWide, c.input), c.want) << c.name;
}

// The conversions go through the platform's code page, here Windows-1252
// whatever the machine's own page is.
TEST(AnsiToWide, UsesTheSystemsCodePage) {
  cvca::platform::ScopedOverride<cvca::platform::CodePage> use(cvca::fakes::Windows1252CodePage());
  EXPECT_EQ(Wide(Util::AnsiToWide, nullptr), std::nullopt);
  EXPECT_EQ(Wide(Util::AnsiToWide, ""), u"");
  // In 1252, 0x80 is the euro sign and 0x9F is U+0178, while the undefined 0x81 comes through as
  // U+0081.
  EXPECT_EQ(Wide(Util::AnsiToWide, "\x80\x81\x9f\xa0\xff"), u"\u20ac\u0081\u0178\u00a0\u00ff");
}

TEST(WideToAnsi, Windows1252BothWays) {
  cvca::platform::ScopedOverride<cvca::platform::CodePage> use(cvca::fakes::Windows1252CodePage());
  // Every byte of the code page comes back from its character.
  std::string bytes;
  // All 255 nonzero bytes, so the round trip covers the whole page.
  for (int b = 1; b < 256; ++b) bytes.push_back(static_cast<char>(b));
  const auto wide = cvca::platform::GetCodePage().AnsiToWide(bytes);
  ASSERT_TRUE(wide.has_value());
  EXPECT_EQ(cvca::WideToAnsi(*wide, bytes.size()), bytes);
  // Characters the page lacks, a lone surrogate among them, become "?".
  EXPECT_EQ(cvca::WideToAnsi(std::u16string(u"\u65e5\u0416") + char16_t(0xDC00) + u"\u20ac", 10), "???\x80");
}

TEST(Directory, Contracts) {
  // Null input gives a null result instead of an empty string.
  EXPECT_EQ(Util::Directory(nullptr), nullptr);
  const struct {
    const char* name;
    std::u16string input;
    std::string want;
  } cases[] = {
      {"empty", u"", ""},
      {"path", u"C:\\Program Files\\Corvane", "C:\\Program Files\\Corvane"},
      {"non-ascii", u"\u00dcn\u00efcode \u2713", "\xc3\x9cn\xc3\xaf" "code \xe2\x9c\x93"},
      {"lone high surrogate", std::u16string(u"a") + char16_t(0xD800) + u"b", "a" "\xef\xbf\xbd" "b"},
      {"lone low surrogate", std::u16string(1, char16_t(0xDC00)), "\xef\xbf\xbd"},
  };
  // Lone surrogates of either kind become U+FFFD, whose UTF-8 bytes are EF BF BD.
  for (const auto& c : cases) {
    HeapPtr<char> result(Util::Directory(c.input.c_str()));
    ASSERT_NE(result, nullptr) << c.name;
    EXPECT_EQ(std::string(result.get()), c.want) << c.name;
  }
}

TEST(Unicode, RoundTripsWellFormedText) {
  const std::string text = "\xe2\x9c\x93 \xf0\x9f\x98\x80 plain \xc3\xa9";
  // The text mixes three- and four-byte sequences with ASCII and a two-byte character.
  EXPECT_EQ(cvca::Utf16ToUtf8(cvca::Utf8ToUtf16(text)), text);
}

}  // namespace
