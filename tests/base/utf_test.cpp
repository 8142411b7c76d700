/*
 * Tests the UTF-8 and UTF-16 conversions with a table of byte sequences. Each row goes through the
 * replacing decoder and the Utf8ToUtf16 shorthand, which must agree. It also goes through the
 * refusing decoder, which must give the same text for well-formed input and nothing for ill-formed
 * input. A separate test covers encoding UTF-16 back to UTF-8, unpaired surrogates included.
 */
#include "base/utf.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

// Each row: UTF-8 bytes, what the replacing decoder gives, and whether the
// refusing decoder accepts them (it then gives the same text).
struct DecodeCase {
  // Row label; it becomes the test name and is what gtest prints on failure.
  const char* name;
  std::string input;
  // Expected output of the replacing decoder; for well-formed rows it is also what the refusing
  // decoder must return.
  std::u16string replaced;
  bool wellFormed;
};

// Lets gtest print a failing row by its name instead of dumping its raw bytes.
void PrintTo(const DecodeCase& row, std::ostream* os) { *os << row.name; }

class DecodeUtf8Test : public testing::TestWithParam<DecodeCase> {};

TEST_P(DecodeUtf8Test, ReplacesOrRefuses) {
  const auto& c = GetParam();
  EXPECT_EQ(cvca::DecodeUtf8(c.input, cvca::Utf8Errors::kReplace), c.replaced);
  // Utf8ToUtf16 must behave exactly like DecodeUtf8 with kReplace.
  EXPECT_EQ(cvca::Utf8ToUtf16(c.input), c.replaced);
  // kRefuse returns an optional: empty for any ill-formed input, never a partly replaced string.
  const auto strict = cvca::DecodeUtf8(c.input, cvca::Utf8Errors::kRefuse);
  if (c.wellFormed) {
    EXPECT_EQ(strict, c.replaced);
  } else {
    EXPECT_EQ(strict, std::nullopt);
  }
}

// The ill-formed rows pin the count of replacements: TruncatedAtTheEnd turns a lead byte plus one
// valid continuation into a single U+FFFD, while each byte of an overlong or surrogate form gets
// its own; BadThenGood shows decoding resumes at the byte that broke the sequence, so the '(' is
// kept.
INSTANTIATE_TEST_SUITE_P(
    Table, DecodeUtf8Test,
    testing::Values(
        DecodeCase{"Empty", "", u"", true}, DecodeCase{"Ascii", "abc", u"abc", true},
        DecodeCase{"EmbeddedNul", std::string("a\0b", 3), std::u16string(u"a\0b", 3), true},
        DecodeCase{"TwoByte", "\xc3\xbc", u"\u00fc", true},
        DecodeCase{"ThreeByte", "\xe2\x82\xac", u"\u20ac", true},
        DecodeCase{"LastBeforeSurrogates", "\xed\x9f\xbf", u"\ud7ff", true},
        DecodeCase{"LastOfThePlane", "\xef\xbf\xbf", u"\uffff", true},
        DecodeCase{"FourByteAsPair", "\xf0\x9f\x98\x80", u"\U0001F600", true},
        DecodeCase{"LastCodePoint", "\xf4\x8f\xbf\xbf", u"\U0010FFFF", true},
        // One U+FFFD per maximal ill-formed subsequence.
        DecodeCase{"LoneContinuation", "a\x80z", u"a\ufffdz", false},
        DecodeCase{"ByteFF", "a\xff", u"a\ufffd", false},
        DecodeCase{"OverlongTwoByte", "\xc0\xaf", u"\ufffd\ufffd", false},
        DecodeCase{"OverlongC1", "\xc1\xbf", u"\ufffd\ufffd", false},
        DecodeCase{"OverlongThreeByte", "\xe0\x80\xaf", u"\ufffd\ufffd\ufffd", false},
        DecodeCase{"OverlongFourByte", "\xf0\x8f\xbf\xbf", u"\ufffd\ufffd\ufffd\ufffd", false},
        DecodeCase{"EncodedSurrogate", "\xed\xa0\x80", u"\ufffd\ufffd\ufffd", false},
        DecodeCase{"AboveUnicode", "\xf4\x90\x80\x80", u"\ufffd\ufffd\ufffd\ufffd", false},
        DecodeCase{"LeadF5", "\xf5\x80", u"\ufffd\ufffd", false},
        DecodeCase{"TruncatedAtTheEnd", "a\xe2\x82", u"a\ufffd", false},
        DecodeCase{"TruncatedBeforeAscii", "\xe2\x82z", u"\ufffdz", false},
        DecodeCase{"TruncatedFourByte", "\xf0\x9f\x98z", u"\ufffdz", false},
        DecodeCase{"BadThenGood", "\xc3(\xc3\xbc", u"\ufffd(\u00fc", false}),
    [](const auto& param) { return std::string(param.param.name); });

// Valid code points encode normally, including one beyond U+FFFF given as a surrogate pair; each
// unpaired surrogate becomes one replacement character.
TEST(Unicode, EncodesAndReplacesLoneSurrogates) {
  EXPECT_EQ(cvca::Utf16ToUtf8(u"\u00fc\u20ac\U0001F600"), "\xc3\xbc\xe2\x82\xac\xf0\x9f\x98\x80");
  EXPECT_EQ(cvca::Utf16ToUtf8(std::u16string(u"a\xd800z")), "a\xef\xbf\xbdz");
  // A low surrogate before a high one is not a pair, so each is replaced on its own.
  EXPECT_EQ(cvca::Utf16ToUtf8(std::u16string(u"\xdc00\xd800")), "\xef\xbf\xbd\xef\xbf\xbd");
}

}  // namespace
