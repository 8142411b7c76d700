/*
 * Tests InstallLog, the writer of the install log. Each kept line gets the stamp "(tick, +delta
 * ms) Mmm DD HH:MM:SS: ", goes to standard output first and then to the file with CR LF line ends.
 * The LoggingTest base provides clock_, errors_, console_, dir_ and LogBytes. It is built with
 * Log::kClosed, so each test calls Open itself. The tests cover category filtering, error lines
 * with the last error and its system text, cutting that text, tick wraparound, failed opens, and
 * refusing a log that other users may read or change.
 */
#include "frame/install_log.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "fakes/log_fixture.h"
#include "fakes/forwarding_files.h"
#include "fakes/temp_dir.h"
#include "fakes/western_code_page.h"
#include "frame/text_mode.h"
#include "platform/codepage.h"

namespace {

using cvca::fakes::ReadFileBytes;
using cvca::platform::ScopedOverride;

class InstallLogTest : public cvca::fakes::LoggingTest {
 protected:
  InstallLogTest() : LoggingTest(Log::kClosed) {}
};

// Open at 7005 and a line at 7021 give +16 ms.
TEST_F(InstallLogTest, TraceLineLayoutWithCrCrLfOnDisk) {
  clock_.tick = 7005;
  InstallLog::Open();
  EXPECT_EQ(errors_.debugLevel, 0x61000u);
  clock_.tick = 7021;
  // The message's own CR stays, and the line's LF becomes CR LF on disk, hence CR CR LF there but
  // CR LF on standard output.
  InstallLog::Trace(TRACE_INSTALL, "caSetConfigW: %s\r", "Config saved");
  EXPECT_EQ(LogBytes(), "(7021, +16 ms) Dec 09 18:11:05: caSetConfigW: Config saved\r\r\n");
  // Standard output gets the same line, first, as the runtime would print it.
  EXPECT_EQ(console_.written, "(7021, +16 ms) Dec 09 18:11:05: caSetConfigW: Config saved\r\n");
}

TEST_F(InstallLogTest, OnlyInstallCategoryIsWritten) {
  clock_.tick = 100;
  InstallLog::Open();
  // Every category without TRACE_INSTALL, zero included, writes nothing from either writer.
  for (TraceLevel level : {TRACE_NETWORK, TRACE_DETAIL, TRACE_TRUST, TRACE_SIGNER, TraceLevel{0}}) {
    clock_.tick += 10;
    InstallLog::Trace(level, "dropped %d", 1);
    InstallLog::TraceW(level, u"dropped %d", 1);
  }
  EXPECT_EQ(LogBytes(), "");
  EXPECT_EQ(console_.written, "");
  // The dropped lines left lastTick alone: the delta still counts from the open.
  clock_.tick = 175;
  // A level is kept when it includes TRACE_INSTALL, even with other bits set beyond 32; 175 - 100
  // gives +75.
  InstallLog::Trace(TRACE_INSTALL | TRACE_NETWORK | (TraceLevel{1} << 40), "kept");
  EXPECT_EQ(LogBytes(), "(175, +75 ms) Dec 09 18:11:05: kept\r\n");
}

TEST_F(InstallLogTest, ErrorLayouts) {
  InstallLog::Open();
  // Open ran at the fixture's tick 1000, so the first line shows +1000 and the next ones +0.
  clock_.tick = 2000;
  errors_.lastError = 0;
  InstallLog::Error("Config::Save: failed to save config file");
  errors_.lastError = 2;
  // With a nonzero last error the line ends " : code : system text". The system text's own CR LF
  // becomes CR CR LF plus one more CR LF on disk, leaving an empty line.
  InstallLog::Error("failed to load (%S)", u"global.xml");
  EXPECT_EQ(errors_.lastError, 0u) << "an error line with a code resets the last error";
  errors_.lastError = 12345;  // no system text
  // A code with no system text ends at " : 12345".
  InstallLog::ErrorW(u"CXml::Verify: %s", u"failed to verify digest");
  EXPECT_EQ(LogBytes(),
            "(2000, +1000 ms) Dec 09 18:11:05: ERROR: Config::Save: failed to save config file\r\n"
            "(2000, +0 ms) Dec 09 18:11:05: ERROR: failed to load (global.xml) : 2 : "
            "The system cannot find the file specified.\r\r\n\r\n"
            "(2000, +0 ms) Dec 09 18:11:05: ERROR: CXml::Verify: failed to verify digest : 12345\r\n");
}

TEST_F(InstallLogTest, LongSystemTextIsCutToTheBuffer) {
  InstallLog::Open();
  errors_.lastError = 5;
  errors_.texts[5] = std::u16string(300, u'x');
  InstallLog::Error("cut");
  const std::string bytes = LogBytes();
  // 300 characters of system text keep 254.
  EXPECT_NE(bytes.find(" : 5 : " + std::string(254, 'x') + "\r\n"), std::string::npos) << bytes;
}

// The narrow writer's system text is in the ANSI code page (here 1252); the
// wide writer's line is written one byte per character.
TEST_F(InstallLogTest, SystemTextFollowsTheWritersWidth) {
  cvca::platform::ScopedOverride<cvca::platform::CodePage> useCodePage(cvca::fakes::Windows1252CodePage());
  // The narrow writer converts through 1252 (the curly quotes become 0x92, 0x93 and 0x94, the
  // ellipsis 0x85, the euro 0x80, and the CJK character "?"); the wide writer writes "?" for every
  // character above U+00FF.
  errors_.texts[5] = u"It\u2019s \u201cfour\u201d \u2026 \u20ac5 \u65e5\r\n";
  InstallLog::Open();
  errors_.lastError = 5;
  InstallLog::Error("narrow");
  errors_.lastError = 5;
  InstallLog::ErrorW(u"wide");
  EXPECT_EQ(LogBytes(),
            "(1000, +0 ms) Dec 09 18:11:05: ERROR: narrow : 5 : It\x92s \x93" "four\x94 \x85 \x80" "5 ?\r\r\n\r\n"
            "(1000, +0 ms) Dec 09 18:11:05: ERROR: wide : 5 : It?s ?four? ? ?5 ?\r\r\n\r\n");
}

template <class String>
String Repeat(const String& unit, std::size_t times) {
  String out;
  for (std::size_t i = 0; i < times; ++i) out += unit;
  return out;
}

// A double-byte code page as the tests need it: ASCII in one byte, any other
// character of the basic plane in two (lead byte 0x81..0x9F), a surrogate
// pair in four as a UTF-8 page would, a lone surrogate as "?".
class FakeDoubleByteCodePage final : public cvca::platform::CodePage {
 public:
  // When set, WideToAnsi fails, to test a conversion the platform cannot do.
  bool fails = false;
  std::optional<std::u16string> AnsiToWide(std::string_view) override { return std::nullopt; }
  std::optional<std::string> WideToAnsi(std::u16string_view text) override {
    if (fails) return std::nullopt;
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
      const char16_t c = text[i];
      if (c < 0x80) {
        out.push_back(static_cast<char>(c));
      } else if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
        out += "\xf0\x9f\x98\x80";
        ++i;
      } else if (c >= 0xD800 && c <= 0xDFFF) {
        out.push_back('?');
      } else {
        // Two bytes derived from the code unit: U+65E5 (26085) gives 0x81 + 14 = 0x8F and 0x40 + 3
        // = 0x43. The tests build their wanted bytes through this same page.
        out.push_back(static_cast<char>(0x81 + c % 0x1F));
        out.push_back(static_cast<char>(0x40 + c % 0x3F));
      }
    }
    return out;
  }
};

// The narrow text is cut at 254 bytes, never inside a character: 253 x plus a 2-byte kanji would
// need 255, so the kanji goes, while 252 + 2 fits. 200 kanji keep 127 (254 bytes). A 4-byte emoji
// after 251 x would need 255, while after 250 it fits exactly, and "y" no longer fits.
TEST_F(InstallLogTest, NarrowSystemTextIsCutAtTheByteLimitBetweenCharacters) {
  const std::u16string x(u"x"), kanji(u"\u65e5"), emoji(u"\U0001F600");
  FakeDoubleByteCodePage codePage;
  const std::string kanjiBytes = *codePage.WideToAnsi(kanji), emojiBytes = *codePage.WideToAnsi(emoji);
  const struct {
    const char* name;
    std::u16string text;
    std::string want;
  } cases[] = {
      {"short text converted whole", u"\u65e5 ok", kanjiBytes + " ok"},
      {"double-byte character would end one byte past the limit", Repeat(x, 253) + kanji + u"yz", std::string(253, 'x')},
      {"double-byte character ends at the limit", Repeat(x, 252) + kanji + u"y", std::string(252, 'x') + kanjiBytes},
      {"all double-byte: 127 characters, 254 bytes", Repeat(kanji, 200), Repeat(kanjiBytes, 127)},
      {"more characters than the buffer has bytes", Repeat(x, 300), std::string(254, 'x')},
      {"a surrogate pair is one character", Repeat(x, 251) + emoji, std::string(251, 'x')},
      {"a surrogate pair that fits", Repeat(x, 250) + emoji + u"y", std::string(250, 'x') + emojiBytes},
  };
  cvca::platform::ScopedOverride<cvca::platform::CodePage> useCodePage(codePage);
  for (const auto& c : cases) {
    // Each case starts from no file and a reset log, so LogBytes holds only that case's line.
    std::filesystem::remove(dir_.path() / InstallLog::kFileName);
    InstallLog::ResetForTesting();
    InstallLog::Open();
    errors_.texts[5] = c.text;
    errors_.lastError = 5;
    InstallLog::Error("cut");
    EXPECT_EQ(LogBytes(), "(1000, +0 ms) Dec 09 18:11:05: ERROR: cut : 5 : " + c.want + "\r\n") << c.name;
  }
  // The wide writer keeps 254 characters, whatever their width in bytes.
  errors_.texts[5] = Repeat(kanji, 300);
  errors_.lastError = 5;
  InstallLog::ErrorW(u"wide");
  EXPECT_NE(LogBytes().find(" : 5 : " + std::string(254, '?') + "\r\n"), std::string::npos);
}

TEST_F(InstallLogTest, SystemTextThePlatformCannotConvertLeavesTheTextEmpty) {
  FakeDoubleByteCodePage codePage;
  codePage.fails = true;
  cvca::platform::ScopedOverride<cvca::platform::CodePage> useCodePage(codePage);
  InstallLog::Open();
  errors_.lastError = 5;
  InstallLog::Error("unconvertible");
  // A failed conversion still writes the code, followed by empty text.
  EXPECT_EQ(LogBytes(), "(1000, +0 ms) Dec 09 18:11:05: ERROR: unconvertible : 5 : \r\n");
}

TEST_F(InstallLogTest, WideLinesWriteQuestionMarksAboveLatin1) {
  InstallLog::Open();
  InstallLog::TraceW(TRACE_INSTALL, u"caLogMessageW: %s\r", u"\u00dcn\u00efcode \u2713");
  // U+00DC and U+00EF fit in one byte each (0xDC, 0xEF); U+2713 does not and becomes "?".
  EXPECT_EQ(LogBytes(), "(1000, +0 ms) Dec 09 18:11:05: caLogMessageW: \xdcn\xef" "code ?\r\r\n");
}

TEST_F(InstallLogTest, TickAndDeltaAreUnsigned32BitPrintedSigned) {
  clock_.tick = 0xFFFFFFF0u;
  InstallLog::Open();
  // Unsigned 32-bit subtraction: 0x10 - 0xFFFFFFF0 wraps to 0x20, which is +32.
  clock_.tick = 0x10;  // wrapped
  InstallLog::Trace(TRACE_INSTALL, "wrap");
  clock_.tick = 0x80000005u;
  // The delta 0x80000005 - 0x10 is 0x7FFFFFF5 = 2147483637, and the tick 0x80000005 read as signed
  // is -2147483643.
  InstallLog::Trace(TRACE_INSTALL, "uptime");
  EXPECT_EQ(LogBytes(),
            "(16, +32 ms) Dec 09 18:11:05: wrap\r\n"
            "(-2147483643, +2147483637 ms) Dec 09 18:11:05: uptime\r\n");
}

TEST_F(InstallLogTest, UnexpandableFormatDropsTheLine) {
  InstallLog::Open();
  // A format that cannot be expanded, or a null format, writes nothing from either Trace or Error.
  InstallLog::Trace(TRACE_INSTALL, "%s", 42);
  InstallLog::Error("%d", "text");
  InstallLog::Trace(TRACE_INSTALL, nullptr);
  InstallLog::Error(nullptr);
  EXPECT_EQ(LogBytes(), "");
}

TEST_F(InstallLogTest, AbsentLogIsSilentUntilALaterOpenSucceeds) {
  // A directory where the file should be makes the open fail.
  std::filesystem::create_directory(dir_.path() / InstallLog::kFileName);
  clock_.tick = 50;
  InstallLog::Open();
  EXPECT_EQ(InstallLog::Stream(), nullptr);
  errors_.lastError = 5;
  InstallLog::Trace(TRACE_INSTALL, "lost");
  InstallLog::Error("lost too");
  EXPECT_EQ(console_.written, "");
  EXPECT_EQ(errors_.lastError, 5u) << "a silent error writer leaves the last error alone";

  std::filesystem::remove(dir_.path() / InstallLog::kFileName);
  clock_.tick = 300;
  // The later Open at 300 resets the delta base, so tick 301 shows +1.
  InstallLog::Open();  // the next export tries again and resets lastTick
  ASSERT_NE(InstallLog::Stream(), nullptr);
  clock_.tick = 301;
  InstallLog::Trace(TRACE_INSTALL, "found");
  EXPECT_EQ(LogBytes(), "(301, +1 ms) Dec 09 18:11:05: found\r\n");
}

TEST_F(InstallLogTest, OpensOnceAndStaysInItsFirstDirectory) {
  InstallLog::Open();
  cvca::fakes::TempDir other;
  cvca::fakes::ScopedCurrentDirectory moved(other.path());
  clock_.tick = 1002;
  // The second Open neither moves the log nor reopens it, and the delta still counts from the
  // first Open at 1000.
  InstallLog::Open();
  InstallLog::Trace(TRACE_INSTALL, "still here");
  EXPECT_FALSE(std::filesystem::exists(other.path() / InstallLog::kFileName));
  EXPECT_EQ(LogBytes(), "(1002, +2 ms) Dec 09 18:11:05: still here\r\n");
}

TEST_F(InstallLogTest, AppendsToAnExistingLog) {
  cvca::fakes::WriteFileBytes(dir_.path() / InstallLog::kFileName, "earlier run\r\n");
  // As the library leaves its log: for its owner only.
  std::filesystem::permissions(dir_.path() / InstallLog::kFileName,
                               std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  InstallLog::Open();
  InstallLog::Trace(TRACE_INSTALL, "next");
  EXPECT_EQ(LogBytes(), "earlier run\r\n(1000, +0 ms) Dec 09 18:11:05: next\r\n");
}

// A log that is not this user's own private file is never appended to: the
// lines go to a new log beside it, or when none can be made to standard
// output only; either way the first line says so. (Who owns a file and who
// may read it are POSIX facts; the file system here reports them.)
TEST_F(InstallLogTest, ALogSomeoneElseMayReadOrChangeIsLeftAlone) {
  struct Case {
    const char* name;
    void (*arrange)(cvca::platform::FileFacts&);
    const char* reason;
  } cases[] = {
      {"another user's", [](cvca::platform::FileFacts& f) { f.ownerIsOther = true; }, "it belongs to another user"},
      {"writable by others", [](cvca::platform::FileFacts& f) { f.othersMayWrite = true; }, "other users may write it"},
      {"readable by others", [](cvca::platform::FileFacts& f) { f.othersMayRead = true; }, "other users may read it"},
      {"two names", [](cvca::platform::FileFacts& f) { f.links = 2; }, "it has 2 names"},
  };
  // Each reason runs twice: once with a new log made beside the old one, and once with that
  // creation refused.
  for (const Case& c : cases) {
    for (const bool besideFails : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (besideFails ? ", nothing beside it" : ""));
      InstallLog::ResetForTesting();
      for (const auto& entry : std::filesystem::directory_iterator(dir_.path())) std::filesystem::remove(entry.path());
      cvca::fakes::WriteFileBytes(dir_.path() / InstallLog::kFileName, "earlier run\r\n");
      cvca::fakes::ForwardingFiles files;
      // Only the log's own facts are altered; every other path reports the real file system.
      files.facts = [&](const std::string& path, cvca::platform::FileFacts& facts) {
        if (path == InstallLog::kFileName) c.arrange(facts);
      };
      files.open = [&](const std::string& path, cvca::platform::OpenMode mode) -> std::unique_ptr<cvca::platform::File> {
        // Opens that create a new file fail with access denied, so nothing can be made beside the
        // log.
        if (besideFails && mode == cvca::platform::OpenMode::kCreateNew) {
          cvca::fakes::ForwardingFiles::Fail(cvca::platform::win_error::kAccessDenied);
          return nullptr;
        }
        return files.real.Open(path, mode);
      };
      ScopedOverride<cvca::platform::FileSystem> useFiles(files);
      console_.written.clear();
      InstallLog::Open();
      ASSERT_NE(InstallLog::Stream(), nullptr);
      InstallLog::Trace(TRACE_INSTALL, "itk=token");
      // The old log keeps only its earlier bytes.
      EXPECT_EQ(LogBytes(), "earlier run\r\n");
      std::vector<std::filesystem::path> beside;
      for (const auto& entry : std::filesystem::directory_iterator(dir_.path())) {
        if (entry.path().filename() != InstallLog::kFileName) beside.push_back(entry.path());
      }
      const std::string where = besideFails ? std::string("standard output only")
                                            : beside.empty() ? std::string("?") : beside[0].filename().string();
      const std::string first = std::string("(1000, +0 ms) Dec 09 18:11:05: ERROR: InstallLog::Open: corvex_install.log "
                                            "is not written to: ") +
                                c.reason + "; this run logs to " + where + " : 5 : Access is denied.\r\n";
      const std::string second = "(1000, +0 ms) Dec 09 18:11:05: itk=token\n";
      // The error line's system text ends with its own CR LF, followed by the line's LF; the
      // traced line ends with LF alone on standard output.
      EXPECT_EQ(console_.written, first + "\n" + second);
      ASSERT_EQ(beside.size(), besideFails ? 0u : 1u);
      if (!besideFails) {
        // The new file holds the standard-output lines in text mode, with LF written as CR LF.
        EXPECT_EQ(ReadFileBytes(beside[0]), cvca::TextModeBytes(console_.written));
      }
    }
  }
}

TEST_F(InstallLogTest, StreamTranslatesLineFeeds) {
  InstallLog::Open();
  ASSERT_NE(InstallLog::Stream(), nullptr);
  // Stream writes get the same LF-to-CR-LF translation as log lines.
  InstallLog::Stream()->Write("<config>\n  <a />\n");
  InstallLog::Stream()->Flush();
  EXPECT_EQ(LogBytes(), "<config>\r\n  <a />\r\n");
}

TEST_F(InstallLogTest, TimeStampUsesEnglishMonths) {
  InstallLog::Open();
  const char* months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  std::string want;
  for (int m = 1; m <= 12; ++m) {
    // The month comes from the fake local time; the day is printed with two digits ("01").
    clock_.local = {2026, m, 1, 0, 2, 3};
    InstallLog::Trace(TRACE_INSTALL, "m");
    want += std::string("(1000, +0 ms) ") + months[m - 1] + " 01 00:02:03: m\r\n";
  }
  EXPECT_EQ(LogBytes(), want);
}

}  // namespace
