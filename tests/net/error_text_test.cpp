/*
 * Tests turn numeric error codes from three sources (system, network and library status) into
 * text, and convert between UTF-8 and UTF-16. The fixture fills a fake message table and installs
 * it for each test's lifetime, so lookups see only those entries. The platform test at the end
 * runs without the fixture, against the real tables. Each formatter replaces the caller's string,
 * and when a lookup fails it returns a status but still leaves a fallback text.
 */
#include "net/error_text.h"

#include <gtest/gtest.h>

#include "base/utf.h"
#include "fakes/fake_messages.h"
#include "platform/messages.h"

namespace {

using cvca::fakes::FakeMessages;
using cvca::platform::MessageSource;
using cvca::platform::ScopedOverride;

// Code 317 is the lookup error the fake reports until missingError is set, so its text is the one
// the status fallback nests.
class ErrorTextTest : public testing::Test {
 protected:
  ErrorTextTest() {
    messages_.Add(MessageSource::kSystem, 5, u"Access is denied.\r\n");
    messages_.Add(MessageSource::kSystem, 317,
                  u"The system cannot find message text for message number 0x%1 in the message file for %2.\r\n");
    messages_.Add(MessageSource::kNetwork, 12007, u"The server name or address could not be resolved\r\n");
    messages_.Add(MessageSource::kLibrary, 0xC1040003, u"The text could not be converted.\r\n");
  }
  FakeMessages messages_;
  // Declared after messages_, so the fake exists when the override installs it and is destroyed
  // only after the override is removed, since members are destroyed in reverse order.
  ScopedOverride<cvca::platform::Messages> useMessages_{messages_};
};

// The preset "old" is replaced. System texts get the code in parentheses right after the trailing
// CRLF, with no blank.
TEST_F(ErrorTextTest, SystemErrorAppendsCodeWithoutBlank) {
  std::u16string text = u"old";
  EXPECT_EQ(cvn::FormatSystemError(5, text), cvca::kStatusOk);
  EXPECT_EQ(text, u"Access is denied.\r\n(5)");
}

TEST_F(ErrorTextTest, SystemErrorFallbackNamesTheLookupError) {
  std::u16string text;
  // 0xC1040001 has no entry, so the text gives the code in decimal (3238264833) and the lookup
  // error 317.
  EXPECT_EQ(cvn::FormatSystemError(0xC1040001u, text), cvca::kStatusNotImplemented);
  EXPECT_EQ(text, u"Error 3238264833. FormatMessage failed, error: 317");
  // Callers then ask the network module into the same text.
  EXPECT_EQ(cvn::FormatWinInetError(0xC1040001u, text), cvca::kStatusNotImplemented);
  EXPECT_EQ(text, u"Error 3238264833 could not be translated by WinINet.");
}

TEST_F(ErrorTextTest, NetworkErrorAppendsCodeAfterBlank) {
  std::u16string text;
  EXPECT_EQ(cvn::FormatWinInetError(12007, text), cvca::kStatusOk);
  EXPECT_EQ(text, u"The server name or address could not be resolved\r\n (12007)");
  // For 12007 FormatPlatformError gives the network form, with a blank before the code; for 5 it
  // gives the system form, without one.
  cvn::FormatPlatformError(12007, text);
  EXPECT_EQ(text, u"The server name or address could not be resolved\r\n (12007)");
  cvn::FormatPlatformError(5, text);
  EXPECT_EQ(text, u"Access is denied.\r\n(5)");
}

TEST_F(ErrorTextTest, StatusCodeFromTableUnchanged) {
  std::u16string text;
  // A library status that is in the table comes back verbatim, with no code appended.
  EXPECT_EQ(cvn::FormatStatusCode(cvca::CVN_E_CONVERSION, text), cvca::kStatusOk);
  EXPECT_EQ(text, u"The text could not be converted.\r\n");
}

TEST_F(ErrorTextTest, StatusCodeFallbackCarriesHexCodeAndSystemText) {
  std::u16string text;
  // The fallback returns CVN_E_CONVERSION and brackets the system text for lookup error 317,
  // including its "(317)", after the code in lower-case hex.
  EXPECT_EQ(cvn::FormatStatusCode(cvca::CVN_E_HTTP_UNREACHABLE, text), cvca::CVN_E_CONVERSION);
  EXPECT_EQ(text,
            u". Could not create error string for 0xc1050007. [The system cannot find message text for message "
            u"number 0x%1 in the message file for %2.\r\n(317)].");
  // A short code is padded with blanks to eight places.
  EXPECT_EQ(cvn::FormatStatusCode(0x5, text), cvca::CVN_E_CONVERSION);
  // The 48 characters are the 38-character prefix, eight padded places and ". ".
  EXPECT_EQ(text.substr(0, 48), u". Could not create error string for 0x       5. ");
  // A lookup error without a text of its own nests the system fallback.
  messages_.missingError = 126;
  EXPECT_EQ(cvn::FormatStatusCode(cvca::CVN_E_HTTP_READ, text), cvca::CVN_E_CONVERSION);
  EXPECT_EQ(text, u". Could not create error string for 0xc1050006. [Error 126. FormatMessage failed, error: 126].");
}

TEST_F(ErrorTextTest, StatusTextFallsBackToConversionText) {
  std::u16string text;
  // CVN_E_HTTP_READ has no entry in this fixture, so the text of CVN_E_CONVERSION takes its place
  // instead of the fallback wording.
  cvn::FormatStatusText(cvca::CVN_E_HTTP_READ, text);
  EXPECT_EQ(text, u"The text could not be converted.\r\n");
}

// For refused input the expected output is the preset "unchanged", because a refused conversion
// must not touch the target.
struct Utf8Case {
  const char* name;
  std::string input;
  cvca::Status status;
  std::u16string output;  // expected output (the old value when refused)
};

// Lets gtest print a failing row by its name instead of its bytes.
void PrintTo(const Utf8Case& row, std::ostream* os) { *os << row.name; }

class Utf8ToUtf16Test : public testing::TestWithParam<Utf8Case> {};

TEST_P(Utf8ToUtf16Test, Converts) {
  const auto& c = GetParam();
  std::u16string out = u"unchanged";
  EXPECT_EQ(cvn::Utf8ToUtf16(c.input, out), c.status);
  EXPECT_EQ(out, c.output);
}

// Besides valid sequences, the rows show that a NUL ends conversion early. They also refuse a bad
// lead byte, a cut-off sequence, an overlong form, an encoded surrogate, a code point above
// U+10FFFF and a stray continuation byte. The lambda names each test after its row.
INSTANTIATE_TEST_SUITE_P(
    Table, Utf8ToUtf16Test,
    testing::Values(Utf8Case{"Empty", "", cvca::kStatusOk, u""}, Utf8Case{"Ascii", "abc", cvca::kStatusOk, u"abc"},
                    Utf8Case{"TwoByte", "\xc3\xbc", cvca::kStatusOk, u"\u00fc"},
                    Utf8Case{"FourByte", "\xf0\x9f\x98\x80", cvca::kStatusOk, u"\U0001F600"},
                    Utf8Case{"StopsAtNul", std::string("ab\0cd", 5), cvca::kStatusOk, u"ab"},
                    Utf8Case{"ByteFF", "a\xff", cvca::kStatusInvalidArg, u"unchanged"},
                    Utf8Case{"Truncated", "a\xc3", cvca::kStatusInvalidArg, u"unchanged"},
                    Utf8Case{"Overlong", "\xc0\xaf", cvca::kStatusInvalidArg, u"unchanged"},
                    Utf8Case{"EncodedSurrogate", "\xed\xa0\x80", cvca::kStatusInvalidArg, u"unchanged"},
                    Utf8Case{"AboveUnicode", "\xf4\x90\x80\x80", cvca::kStatusInvalidArg, u"unchanged"},
                    Utf8Case{"LoneContinuation", "\x80", cvca::kStatusInvalidArg, u"unchanged"}),
    [](const auto& param) { return std::string(param.param.name); });

// Unlike the other direction, a lone surrogate is not refused: U+D800 becomes the replacement
// character EF BF BD. An embedded NUL ends the output, and empty input empties the target.
TEST(Utf16ToUtf8Test, ConvertsAndReplacesLoneSurrogates) {
  std::string out = "unchanged";
  EXPECT_EQ(cvn::Utf16ToUtf8(u"\u00fc", out), cvca::kStatusOk);
  EXPECT_EQ(out, "\xc3\xbc");
  EXPECT_EQ(cvn::Utf16ToUtf8(std::u16string(u"a\xd800z"), out), cvca::kStatusOk);
  EXPECT_EQ(out, "a\xef\xbf\xbdz");
  EXPECT_EQ(cvn::Utf16ToUtf8(std::u16string(u"ab\0cd", 5), out), cvca::kStatusOk);
  EXPECT_EQ(out, "ab");
  EXPECT_EQ(cvn::Utf16ToUtf8(u"", out), cvca::kStatusOk);
  EXPECT_EQ(out, "");
}

// The platform's own tables: the codes the client reports all have texts.
TEST(PlatformMessagesTest, TablesHoldTheCodesTheClientUses) {
  // No fixture here, so these lookups reach the real platform tables; only the code suffixes are
  // checked, not the wording.
  std::u16string text;
  EXPECT_EQ(cvn::FormatSystemError(5, text), cvca::kStatusOk);
  EXPECT_EQ(text.substr(text.size() - 3), u"(5)");
  cvn::FormatPlatformError(12029, text);
  EXPECT_EQ(text.substr(text.size() - 8), u" (12029)");
  // The library's own table ships with it (on Windows the module beside it).
  EXPECT_EQ(cvn::FormatStatusCode(cvca::CVN_E_HTTP_UNREACHABLE, text), cvca::kStatusOk);
  EXPECT_EQ(text, u"The server could not be reached.\r\n");
  // 0xC10500FF has no library entry. rfind at position 0 checks that the fallback prefix starts
  // the text.
  EXPECT_EQ(cvn::FormatStatusCode(0xC10500FF, text), cvca::CVN_E_CONVERSION);
  EXPECT_EQ(text.rfind(u". Could not create error string for 0xc10500ff. [", 0), 0u);
}

}  // namespace
