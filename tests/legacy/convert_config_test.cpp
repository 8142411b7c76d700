// caConvertConfig through the export, on a scratch directory.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "base/utf.h"
#include "cvca/build_config.h"
#include "fakes/fake_files.h"
#include "fakes/forwarding_files.h"
#include "fakes/log_fixture.h"
#include "fakes/western_code_page.h"
#include "frame/exports.h"

namespace {

using ::testing::AnyOf;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using cvca::fakes::ReadFileBytes;
using cvca::fakes::WriteFileBytes;

// Each test gets a scratch directory from LoggingTest (dir_) and the lines logged during the test
// (Messages()); the conversion works on dir_/Corvane, which every test's files live in.
class ConvertConfig : public cvca::fakes::LoggingTest {
 protected:
  std::filesystem::path Folder() const { return dir_.path() / "Corvane"; }
  std::filesystem::path Local() const { return Folder() / "local.xml"; }
  std::filesystem::path Old() const { return Folder() / "local.old"; }

  // The folder must exist before WriteFileBytes can put local.xml or local.old into it.
  ConvertConfig() { std::filesystem::create_directories(Folder()); }

  // The old files' bytes are in Windows-1252 whatever the machine's page is.
  cvca::platform::ScopedOverride<cvca::platform::CodePage> useCodePage_{cvca::fakes::Windows1252CodePage()};

  // Passes the directory as UTF-16: the converted string stays alive until caConvertConfig
  // returns, and its char16_t buffer is reinterpreted as the export's character type.
  std::int32_t Convert(const std::string& directory) {
    const std::u16string wide = cvca::Utf8ToUtf16(directory);
    return caConvertConfig(reinterpret_cast<const cvca::ExportChar*>(wide.c_str()));
  }
  // Passes no trailing separator: a separator is added before local.xml, so a directory that
  // already ends in one gives two (see TrailingSeparatorGivesTwo).
  std::int32_t Convert() { return Convert(Folder().string()); }

  // Expected paths are built with the build's separator so the same strings hold on Windows and
  // POSIX.
  std::string Sep() const { return std::string(1, cvca::kPathSeparator); }
};

struct Bytes {
  const char* name;
  std::string before;
  std::string after;
};

// Only the row's name goes into gtest output, so a failing row does not print raw bytes such as
// the zero byte.
void PrintTo(const Bytes& row, std::ostream* os) { *os << row.name; }

class ConvertConfigBytes : public ConvertConfig, public ::testing::WithParamInterface<Bytes> {};

// -1 is the result expected when the file is read and rewritten; local.old must hold the input
// unchanged, and the last line counts the bytes read, the length of before.
TEST_P(ConvertConfigBytes, KeepsTheOldBytesAndWritesUtf8WithCrLf) {
  WriteFileBytes(Local(), GetParam().before);
  EXPECT_EQ(Convert(), -1);
  EXPECT_EQ(ReadFileBytes(Old()), GetParam().before);
  EXPECT_EQ(ReadFileBytes(Local()), GetParam().after);
  EXPECT_EQ(Messages().back(), "caConvertConfig: read " + std::to_string(GetParam().before.size()) + " bytes");
}

// Every line feed gets a carriage return before it, even one already preceded by one, so CR LF
// turns into CR CR LF. Each byte is read as Windows-1252 and written as UTF-8, so text already in
// UTF-8 is encoded a second time and its two bytes become four. The zero-byte row needs the
// explicit length 17 because the literal constructor would stop at the zero; everything after it
// is dropped.
const Bytes kBytes[] = {
    {"LineFeedsGetACarriageReturn", "<a>\n<b>1</b>\n</a>\n", "<a>\r\n<b>1</b>\r\n</a>\r\n"},
    {"CrLfBecomesCrCrLf", "<a>\r\n</a>\r\n", "<a>\r\r\n</a>\r\r\n"},
    {"AnsiTextBecomesUtf8", "<n>Andr\xe9 \x80 \x93</n>", "<n>Andr\xc3\xa9 \xe2\x82\xac \xe2\x80\x9c</n>"},
    {"Utf8IsEncodedTwice", "<n>\xc3\xa9</n>", "<n>\xc3\x83\xc2\xa9</n>"},
    {"ZeroByteEndsTheText", std::string("<a>1</a>\0<b>2</b>", 17), "<a>1</a>"},
    {"EmptyFile", "", ""},
};

// The lambda turns each row's name into its test name, so names must stay unique and made only of
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Table, ConvertConfigBytes, ::testing::ValuesIn(kBytes),
                         [](const auto& row) { return std::string(row.param.name); });

// The input is 8 bytes, hence the counts in the last two lines; the first line names both files by
// full path and ends in a carriage return.
TEST_F(ConvertConfig, LogsEveryStepOfARun) {
  WriteFileBytes(Local(), "<a>\n</a>");
  EXPECT_EQ(Convert(), -1);
  const std::string folder = Folder().string() + Sep();
  EXPECT_THAT(Messages(), ElementsAre("caConvertConfigW: getting old xml file " + folder + "local.xml new file " +
                                          folder + "local.old\r",
                                      "8 to 8", "caConvertConfig: read 8 bytes"));
  // Full names from the argument: the current directory stays.
  EXPECT_EQ(std::filesystem::current_path(), dir_.path());
}

// A null directory returns 0 before anything is logged.
TEST_F(ConvertConfig, AbsentDirectoryDoesNothing) {
  EXPECT_EQ(caConvertConfig(nullptr), 0);
  EXPECT_TRUE(Messages().empty());
}

// Returns 1; the second of the two lines names the stat call and the full path of the missing
// local.xml.
TEST_F(ConvertConfig, MissingFileIsReportedWithItsName) {
  const std::string missing = (dir_.path() / "nowhere").string();
  EXPECT_EQ(Convert(missing), 1);
  ASSERT_EQ(Messages().size(), 2u);
  EXPECT_THAT(Messages()[1], HasSubstr("ERROR: caConvertConfigW: _wstat " + missing + Sep() + "local.xml"));
}

// The doubled separator shows in the log but both names still reach the files; "x" holds no line
// feed and no byte above ASCII, so local.xml and local.old both keep it as it was.
TEST_F(ConvertConfig, TrailingSeparatorGivesTwo) {
  WriteFileBytes(Local(), "x");
  EXPECT_EQ(Convert(Folder().string() + Sep()), -1);
  EXPECT_THAT(Messages()[0], HasSubstr(Sep() + Sep() + "local.xml new file "));
  EXPECT_EQ(ReadFileBytes(Local()), "x");
  EXPECT_EQ(ReadFileBytes(Old()), "x");
}

// With local.old already there the move fails and neither file changes, yet the run still returns
// -1 and the read line is still the last one.
TEST_F(ConvertConfig, ExistingLocalOldLeavesLocalXmlAsItIs) {
  WriteFileBytes(Local(), "<a>\n</a>");
  WriteFileBytes(Old(), "backup");
  EXPECT_EQ(Convert(), -1);
  EXPECT_EQ(ReadFileBytes(Local()), "<a>\n</a>");
  EXPECT_EQ(ReadFileBytes(Old()), "backup");
  const auto messages = Messages();
  ASSERT_EQ(messages.size(), 3u);
  EXPECT_THAT(messages[1], HasSubstr("ERROR: caConvertConfigW: failed to move " + Local().string() + " to " +
                                     Old().string()));
  EXPECT_EQ(messages[2], "caConvertConfig: read 8 bytes");
}

// The fake with failWrite set makes writing the new file fail; the run returns 1, local.old is
// moved back over local.xml so the original bytes remain, and the last of four lines reports that
// move.
TEST_F(ConvertConfig, FailedWriteMovesTheOldFileBack) {
  WriteFileBytes(Local(), "<a>\n</a>");
  cvca::fakes::ProgramFileSystem files;
  cvca::platform::ScopedOverride<cvca::platform::FileSystem> useFiles(files);
  files.failWrite = true;
  EXPECT_EQ(Convert(), 1);
  EXPECT_EQ(ReadFileBytes(Local()), "<a>\n</a>");
  EXPECT_FALSE(std::filesystem::exists(Old()));
  const auto messages = Messages();
  ASSERT_EQ(messages.size(), 4u);
  EXPECT_EQ(messages[1], "8 to 0");
  EXPECT_THAT(messages[2], HasSubstr("ERROR: caConvertConfig: fread 8 failed"));
  EXPECT_EQ(messages[3], "caConvertConfig: moved " + Old().string() + " back to " + Local().string() + "\r");
}

// The line carries the C runtime's number for the failed open, the last
// error and its text the system's.
TEST_F(ConvertConfig, FailedCreateMovesTheOldFileBack) {
  // Each case pairs the last error the hook sets with the exact second line: 5 and 32 give the
  // runtime number 13, 3 gives 2 and 112 gives 28; only the first case is expected with a message
  // text and the ending carriage return.
  const struct {
    std::uint32_t lastError;
    const char* line;
  } cases[] = {
      {5, "ERROR: caConvertConfig: _tfopen_s 13  : 5 : Access is denied.\r"},
      {32, "ERROR: caConvertConfig: _tfopen_s 13  : 32"},
      {3, "ERROR: caConvertConfig: _tfopen_s 2  : 3"},
      {112, "ERROR: caConvertConfig: _tfopen_s 28  : 112"},
  };
  // Each round removes the install log and reopens it, so Messages() holds only this round's three
  // lines.
  for (const auto& c : cases) {
    std::filesystem::remove(dir_.path() / InstallLog::kFileName);
    InstallLog::ResetForTesting();
    InstallLog::Open();
    WriteFileBytes(Local(), "<a/>");
    cvca::fakes::ForwardingFiles files;
    // Only opens in kCreateNew mode fail; every other open mode reaches the real file system, so
    // reading still works.
    files.open = [&](const std::string& p, cvca::platform::OpenMode m) -> std::unique_ptr<cvca::platform::File> {
      if (m != cvca::platform::OpenMode::kCreateNew) return files.real.Open(p, m);
      files.Fail(c.lastError);
      return nullptr;
    };
    // Declared after files so the override ends before files is destroyed.
    cvca::platform::ScopedOverride<cvca::platform::FileSystem> useFiles(files);
    EXPECT_EQ(Convert(), 1) << c.line;
    EXPECT_EQ(ReadFileBytes(Local()), "<a/>") << c.line;
    EXPECT_FALSE(std::filesystem::exists(Old())) << c.line;
    const auto messages = Messages();
    ASSERT_EQ(messages.size(), 3u) << c.line;
    EXPECT_EQ(messages[1], c.line);
    EXPECT_THAT(messages[2], HasSubstr(" back to "));
  }
}

// Both the create and the move back fail, so the input stays in local.old and the last line
// reports the failed move.
TEST_F(ConvertConfig, FailedMoveBackIsReported) {
  WriteFileBytes(Local(), "<a/>");
  cvca::fakes::ForwardingFiles files;
  files.open = [&](const std::string& p, cvca::platform::OpenMode m) -> std::unique_ptr<cvca::platform::File> {
    if (m != cvca::platform::OpenMode::kCreateNew) return files.real.Open(p, m);
    files.Fail(cvca::platform::win_error::kAccessDenied);
    return nullptr;
  };
  // With this hook failing, the move back of local.old fails too.
  files.replace = [](const std::string&, const std::string&) {
    return cvca::fakes::ForwardingFiles::Fail(cvca::platform::win_error::kAccessDenied);
  };
  cvca::platform::ScopedOverride<cvca::platform::FileSystem> useFiles(files);
  EXPECT_EQ(Convert(), 1);
  EXPECT_EQ(ReadFileBytes(Old()), "<a/>");
  EXPECT_THAT(Messages().back(),
              HasSubstr("ERROR: caConvertConfig: failed to move " + Old().string() + " back to " + Local().string()));
}

// The facts hook reports 3 more bytes than the 4 on disk, so the read of 7 comes up short, the run
// returns 1 and local.xml is left unchanged.
TEST_F(ConvertConfig, UnreadableFileIsReported) {
  WriteFileBytes(Local(), "<a/>");
  cvca::fakes::ForwardingFiles files;
  files.facts = [](const std::string&, cvca::platform::FileFacts& facts) { facts.size += 3; };
  {
    // Scoped so the second run uses the real file system.
    cvca::platform::ScopedOverride<cvca::platform::FileSystem> useFiles(files);
    EXPECT_EQ(Convert(), 1);
  }
  // A folder named local.xml; the second run must fail on it, and its lines are messages[2] and
  // messages[3].
  std::filesystem::create_directories(Folder() / "sub" / "local.xml");
  EXPECT_EQ(Convert((Folder() / "sub").string()), 1);
  const auto messages = Messages();
  ASSERT_EQ(messages.size(), 4u);
  EXPECT_THAT(messages[1], HasSubstr("ERROR: caConvertConfig: fread 7 failed"));
  // Windows does not open a folder as a file; POSIX opens it and refuses it.
  EXPECT_THAT(messages[3], AnyOf(HasSubstr("ERROR: caConvertConfig: _tfopen_s : 5"),
                                 HasSubstr("ERROR: caConvertConfig: refused " + (Folder() / "sub").string() + Sep() +
                                           "local.xml: it is a folder : 5")));
  EXPECT_EQ(ReadFileBytes(Local()), "<a/>");
}

}  // namespace
