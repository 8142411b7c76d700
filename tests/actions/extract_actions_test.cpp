// caExtractAffiliateW and caExtractBlob on setup programs made by the test.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

#include "base/utf.h"
#include "fakes/fake_files.h"
#include "fakes/log_fixture.h"
#include "fakes/temp_dir.h"
#include "frame/exports.h"
#include "frame/install_log.h"
#include "payload/record_files.h"

namespace {

using cvca::fakes::ReadFileBytes;
using cvca::fakes::WriteFileBytes;
using cvca::platform::ScopedOverride;
using namespace cvca::fakes;

// LogMessages requires every record to carry exactly this stamp, so the log's tick, delta and
// clock must give these values throughout this fixture.
constexpr char kStamp[] = "(1000, +0 ms) Dec 09 18:11:05: ";

class ExtractTest : public cvca::fakes::LoggingTest {
 protected:
  // The fake file system reports program_ as the running program's path until a test resets it.
  ExtractTest() : LoggingTest(Log::kClosed, ErrorTexts::kSystem) {
    program_ = (dir_.path() / "setup.exe").string();
    files_.program = program_;
  }

  // Appends the records to the base program image with WithRecords. Record type 1 is read as the
  // affiliate and 0xFFFF as the blob.
  void MakeProgram(const std::vector<Record>& records) { WriteFileBytes(program_, WithRecords(Program(), records)); }

  struct Affiliate {
    std::int32_t result;
    std::u16string buffer;  // the whole buffer, capacity characters
    bool guardsIntact;
  };
  // Passes capacity to the export unchanged, but allocates max(capacity, 0) slots plus eight '#'
  // guards. For capacity 8 the memory holds 16 characters: buffer returns the first 8, and
  // guardsIntact holds only if the last 8 are still '#', meaning nothing was written past the
  // capacity.
  Affiliate ExtractAffiliate(std::int32_t capacity) {
    const std::size_t slots = static_cast<std::size_t>(std::max(capacity, 0));
    std::u16string memory(slots + 8, u'#');
    const std::int32_t result =
        caExtractAffiliateW(reinterpret_cast<cvca::ExportChar*>(memory.data()), capacity);
    return {result, memory.substr(0, slots), memory.substr(slots) == std::u16string(8, u'#')};
  }

  // The tests expect a relative output name to land in dir_.
  std::int32_t ExtractBlob(const std::string& output) {
    const std::u16string wide = cvca::Utf8ToUtf16(output);
    return caExtractBlob(reinterpret_cast<const cvca::ExportChar*>(wide.c_str()));
  }

  // The log's lines without their stamps, each with its own CR and LF bytes.
  std::vector<std::string> LogMessages() const {
    std::vector<std::string> messages;
    for (const auto& record : cvca::fakes::LogRecords(LogBytes())) {
      EXPECT_EQ(record.stamp, kStamp) << record.stamp << record.text;
      messages.push_back(record.text);
    }
    return messages;
  }

  // The entering and init lines end in CR CR LF, while the found line ends in CR LF only.
  std::vector<std::string> AffiliateLines(const std::string& found) const {
    return {"caExtractAffiliateW: entering parent mode 64 \r\r\n",
            "caExtractAffiliateW: found installer exe " + found + "\r\n",
            "caExtractAffiliateW: init succeeded\r\r\n"};
  }
  std::vector<std::string> BlobLines() const {
    return {"caExtractBlob: entering parent mode\r\r\n", "caExtractBlob: found installer exe " + program_ + "\r\n",
            "caExtractBlob: init succeeded\r\r\n"};
  }
  // Takes the list by value, so the caller's list is left as it was.
  static std::vector<std::string> Plus(std::vector<std::string> lines, const std::string& more) {
    lines.push_back(more);
    return lines;
  }

  cvca::fakes::ProgramFileSystem files_;
  cvca::fakes::FakeProcessImage image_;
  ScopedOverride<cvca::platform::FileSystem> useFiles_{files_};
  ScopedOverride<cvca::platform::ProcessImage> useImage_{image_};
  std::string program_;
};

TEST_F(ExtractTest, AffiliateIsCopiedIntoTheBuffer) {
  MakeProgram({{1, "0123ABCD-1111-2222-3333-444455556666"}, {0xFFFF, "blob"}});
  const auto got = ExtractAffiliate(64);
  EXPECT_EQ(got.result, 1);
  // 36 characters of text followed by 28 NULs fill the 64 slots.
  EXPECT_EQ(got.buffer, u"0123ABCD-1111-2222-3333-444455556666" + std::u16string(28, u'\0'));
  EXPECT_TRUE(got.guardsIntact);
  EXPECT_EQ(LogMessages(),
            Plus(AffiliateLines(program_), "caExtractAffiliateW: affiliate is 0123ABCD-1111-2222-3333-444455556666\r\n"));
}

// The text stops at the first NUL. With capacity 8, seven characters fit beside the terminator,
// while eight leave the buffer empty yet are still logged in full. 4096 bytes is the longest text
// accepted.
TEST_F(ExtractTest, AffiliateTexts) {
  const struct {
    const char* name;
    std::string payload;
    std::int32_t capacity;
    std::u16string want;  // the text before the first NUL of the buffer
    std::string logged;
  } cases[] = {
      {"six characters without a NUL", "abc123", 64, u"abc123", "abc123"},
      {"text up to the first NUL", std::string("abc\0def", 7), 64, u"abc", "abc"},
      {"UTF-8 becomes UTF-16", "Gr\xc3\xbc\xc3\x9f \xe2\x9c\x93", 64, u"Gr\u00fc\u00df \u2713", "Gr\xc3\xbc\xc3\x9f \xe2\x9c\x93"},
      {"fits with its terminator", "abcdefg", 8, u"abcdefg", "abcdefg"},
      {"one character too long for the buffer", "abcdefgh", 8, u"", "abcdefgh"},
      {"4096 bytes without a NUL", std::string(4096, 'z'), 5000, std::u16string(4096, u'z'), std::string(4096, 'z')},
      {"empty payload", "", 64, u"", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Resetting the log and deleting its file gives each case a log holding only its own four
    // lines.
    InstallLog::ResetForTesting();
    std::filesystem::remove(dir_.path() / InstallLog::kFileName);
    MakeProgram({{1, c.payload}});
    const auto got = ExtractAffiliate(c.capacity);
    EXPECT_EQ(got.result, 1);
    EXPECT_TRUE(got.guardsIntact);
    EXPECT_EQ(cvca::Utf16ToUtf8(got.buffer.c_str()), cvca::Utf16ToUtf8(c.want));
    // Everything from the end of the expected text to the end of the buffer must be NUL.
    EXPECT_EQ(got.buffer.find_first_not_of(u'\0', c.want.size()), std::u16string::npos)
        << "the rest of the buffer is zero";
    const auto messages = LogMessages();
    ASSERT_EQ(messages.size(), 4u);
    EXPECT_EQ(messages[3], "caExtractAffiliateW: affiliate is " + c.logged + "\r\n");
  }
}

TEST_F(ExtractTest, AffiliateOverTheBufferOf4096IsNotFound) {
  // One byte over 4096 counts as no affiliate: the buffer stays zero and the failure line is
  // logged.
  MakeProgram({{1, std::string(4097, 'z')}});
  const auto got = ExtractAffiliate(64);
  EXPECT_EQ(got.buffer, std::u16string(64, u'\0'));
  EXPECT_EQ(LogMessages(), Plus(AffiliateLines(program_), "caExtractAffiliateW: failed to getaffiliate\r\n"));
}

// With no records, or a file shorter than a trailer, the log stops after the entering and found
// lines. With only a blob, or a broken chain, it reaches init and then logs the failure. resize
// cuts the expected list to that count.
TEST_F(ExtractTest, AffiliateMissingOrUnreadable) {
  const struct {
    const char* name;
    std::string image;
    std::size_t lines;  // entering, found, init succeeded, failed
  } cases[] = {
      {"no records", Program(), 2},
      {"only a blob", WithRecords(Program(), {{0xFFFF, "blob"}}), 4},
      {"corrupt chain", Program() + Header(0xFFFFFFF0u) + Trailer(64, 1), 4},
      {"file shorter than a trailer", "MZ", 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    InstallLog::ResetForTesting();
    std::filesystem::remove(dir_.path() / InstallLog::kFileName);
    WriteFileBytes(program_, c.image);
    const auto got = ExtractAffiliate(64);
    EXPECT_EQ(got.result, 1);
    EXPECT_EQ(got.buffer, std::u16string(64, u'\0'));
    auto want = Plus(AffiliateLines(program_), "caExtractAffiliateW: failed to getaffiliate\r\n");
    want.resize(c.lines);
    EXPECT_EQ(LogMessages(), want);
  }
}

// "abc" needs four slots with its terminator, so capacities 0, 1 and 3 leave a zeroed buffer, and
// -5 gets no slots at all. The guards stay intact each time, and a null buffer still returns 1.
TEST_F(ExtractTest, AffiliateBufferEdges) {
  MakeProgram({{1, "abc"}});
  for (const std::int32_t capacity : {0, -5, 1, 3}) {
    const auto got = ExtractAffiliate(capacity);
    EXPECT_EQ(got.result, 1) << capacity;
    EXPECT_TRUE(got.guardsIntact) << capacity;
    EXPECT_EQ(got.buffer, std::u16string(static_cast<std::size_t>(std::max(capacity, 0)), u'\0')) << capacity;
  }
  EXPECT_EQ(caExtractAffiliateW(nullptr, 64), 1);
}

// With no direct program path, the path comes from the image's device form. The drive map turns
// the volume prefix into D:, and the alias points D:\x\setup.exe at the real file; the found line
// shows the drive-letter form.
TEST_F(ExtractTest, ProgramPathFromTheDeviceForm) {
  MakeProgram({{1, "via-device"}});
  files_.program.reset();
  image_.deviceImagePath = u"\\Device\\HarddiskVolume12\\x\\setup.exe";
  image_.drives = {{u'D', u"\\Device\\HarddiskVolume12"}};
  files_.aliases["D:\\x\\setup.exe"] = program_;
  const auto got = ExtractAffiliate(64);
  EXPECT_EQ(cvca::Utf16ToUtf8(got.buffer.c_str()), "via-device");
  EXPECT_EQ(LogMessages(), Plus(AffiliateLines("D:\\x\\setup.exe"), "caExtractAffiliateW: affiliate is via-device\r\n"));
}

// Without any program path both exports log only their entering line, return 1 and write nothing.
TEST_F(ExtractTest, NoProgramPathEndsSilently) {
  MakeProgram({{1, "abc"}});
  files_.program.reset();
  EXPECT_EQ(ExtractAffiliate(64).buffer, std::u16string(64, u'\0'));
  EXPECT_EQ(ExtractBlob("out.bin"), 1);
  EXPECT_EQ(LogMessages(), (std::vector<std::string>{"caExtractAffiliateW: entering parent mode 64 \r\r\n",
                                                      "caExtractBlob: entering parent mode\r\r\n"}));
  EXPECT_FALSE(std::filesystem::exists(dir_.path() / "out.bin"));
}

TEST_F(ExtractTest, BlobIsWrittenByteForByte) {
  std::string blob;
  // 7 is odd, so i * 7 % 256 covers every byte value in each run of 256 i; NUL, LF and CR all
  // appear, and a single translated byte would change the file.
  for (int i = 0; i < 10000; ++i) blob.push_back(static_cast<char>(i * 7 % 256));
  blob += "\n\r\n\0end";
  const struct {
    const char* name;
    std::vector<Record> records;
    std::string want;
  } cases[] = {
      {"10000 bytes with LF, CR and NUL, found on the second attempt", {{1, "aff"}, {0xFFFF, blob}}, blob},
      {"blob older than the affiliate", {{0xFFFF, "older blob\n"}, {1, "aff"}}, "older blob\n"},
      {"exactly 4096 bytes", {{0xFFFF, std::string(4096, '\n')}}, std::string(4096, '\n')},
      {"empty blob", {{0xFFFF, ""}}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    InstallLog::ResetForTesting();
    std::filesystem::remove(dir_.path() / InstallLog::kFileName);
    MakeProgram(c.records);
    EXPECT_EQ(ExtractBlob("blob.bin"), 1);
    ASSERT_TRUE(std::filesystem::exists(dir_.path() / "blob.bin"));
    EXPECT_EQ(ReadFileBytes(dir_.path() / "blob.bin"), c.want);
    // No scratch file is left beside the output.
    EXPECT_EQ(cvca::fakes::ScratchFiles(dir_.path()), std::vector<std::string>{});
    EXPECT_EQ(LogMessages(), BlobLines());
  }
}

// In a folder every user may write (1777), links at the output's name and
// at the scratch names a writer might pick point to a file only root may
// write. The blob replaces the link at the output's name; the file it
// pointed to keeps its bytes.
TEST_F(ExtractTest, BlobReplacesLinksInASharedFolderInsteadOfWritingThrough) {
  const auto shared = dir_.path() / "shared";
  std::filesystem::create_directory(shared);
  // perms::all with the sticky bit gives mode 1777.
  std::filesystem::permissions(shared, std::filesystem::perms::all | std::filesystem::perms::sticky_bit);
  const auto victim = dir_.path() / "victim";
  WriteFileBytes(victim, "root only");
  std::filesystem::permissions(victim, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  for (const char* name : {"out.bin", "out.bin.partial", "out.bin.tmp"}) {
    std::error_code error;
    std::filesystem::create_symlink(victim, shared / name, error);
    // Wine's file system has no symbolic links; Windows needs a privilege for them.
    if (error) GTEST_SKIP() << "cannot make a symbolic link here: " << error.message();
  }
  MakeProgram({{0xFFFF, "the blob"}});
  EXPECT_EQ(ExtractBlob((shared / "out.bin").string()), 1);
  EXPECT_EQ(ReadFileBytes(victim), "root only");
  // symlink_status does not follow links, so this checks that out.bin is now a plain file rather
  // than the link.
  EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::symlink_status(shared / "out.bin")));
  EXPECT_EQ(ReadFileBytes(shared / "out.bin"), "the blob");
  EXPECT_EQ(LogMessages(), BlobLines());
}

// In each case an existing kept.bin keeps its contents. The first case stops after two lines, and
// the others log the failure as a fourth.
TEST_F(ExtractTest, NoBlobNoFile) {
  const struct {
    const char* name;
    std::string image;
    std::size_t lines;
  } cases[] = {
      {"no records", Program(), 2},
      {"only an affiliate", WithRecords(Program(), {{1, "aff"}}), 4},
      {"blob length of 4 GiB", Program() + Header(0xFFFFFFFFu) + Trailer(64, 0xFFFF), 4},
      {"blob runs into its trailer", Program() + Header(5000) + "abc" + Trailer(64, 0xFFFF), 4},
      {"trailer loops back on itself", Program() + Trailer(64, 0xFFFF), 4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    InstallLog::ResetForTesting();
    std::filesystem::remove(dir_.path() / InstallLog::kFileName);
    WriteFileBytes(program_, c.image);
    // Rewritten each case, so a case that replaced it would show.
    WriteFileBytes(dir_.path() / "kept.bin", "previous contents");
    EXPECT_EQ(ExtractBlob("kept.bin"), 1);
    EXPECT_EQ(ReadFileBytes(dir_.path() / "kept.bin"), "previous contents");
    auto want = Plus(BlobLines(), "caExtractBlob: failed to blob\r\n");
    want.resize(c.lines);
    EXPECT_EQ(LogMessages(), want);
  }
}

TEST_F(ExtractTest, BlobOutputFailuresKeepTheExistingFile) {
  const std::string blob(6000, 'b');
  MakeProgram({{0xFFFF, blob}});
  const std::string missingDir = (dir_.path() / "no such dir" / "blob.bin").string();
  // The error line: the message (its own LF on disk as CR LF), the code and
  // the system's text for it, which differs between systems.
  const struct {
    const char* name;
    bool failWrite, failSync, failReplace;
    std::string output;
    std::string message;
    std::vector<std::string> codes;
  } cases[] = {
      {"directory missing", false, false, false, missingDir, "failed to created the file " + missingDir + ".",
       {"2", "3"}},
      {"write fails", true, false, false, "kept.bin", "caExtractBlob: fwrite failed!", {"112"}},
      {"close fails", false, true, false, "kept.bin", "caExtractBlob: fclose failed!", {"112"}},
      {"rename fails", false, false, true, "kept.bin", "failed to created the file kept.bin.", {"5"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    InstallLog::ResetForTesting();
    std::filesystem::remove(dir_.path() / InstallLog::kFileName);
    WriteFileBytes(dir_.path() / "kept.bin", "previous contents");
    // Each flag makes the fake file system fail one step: the write, the sync at close, or the
    // final replace.
    files_.failWrite = c.failWrite;
    files_.failSync = c.failSync;
    files_.failReplace = c.failReplace;
    EXPECT_EQ(ExtractBlob(c.output), 1);
    EXPECT_EQ(ReadFileBytes(dir_.path() / "kept.bin"), "previous contents");
    EXPECT_EQ(cvca::fakes::ScratchFiles(dir_.path()), std::vector<std::string>{});
    auto messages = LogMessages();
    ASSERT_EQ(messages.size(), 4u);
    const std::string error = messages.back();
    messages.pop_back();
    EXPECT_EQ(messages, BlobLines());
    bool matched = false;
    // Accepts any of the listed codes, since the code for a missing directory differs between
    // systems; the message carries its own CR LF before " : code : ".
    for (const auto& code : c.codes) matched |= error.rfind("ERROR: " + c.message + "\r\n : " + code + " : ", 0) == 0;
    EXPECT_TRUE(matched) << error;
    EXPECT_EQ(error.substr(error.size() - 4), "\r\n\r\n") << "the system text ends in CR LF of its own";
  }
  // Nothing else was left in the directory.
  std::vector<std::string> names;
  // Across all cases only the log, kept.bin and setup.exe remain: no scratch file, and no partial
  // output.
  for (const auto& entry : std::filesystem::directory_iterator(dir_.path())) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"corvex_install.log", "kept.bin", "setup.exe"}));
}

TEST_F(ExtractTest, BlobReplacesAnExistingFileOnSuccess) {
  MakeProgram({{0xFFFF, "new"}});
  // The old file is longer than the blob, so the check also shows that none of its tail survives.
  WriteFileBytes(dir_.path() / "kept.bin", "previous contents, longer than the blob");
  EXPECT_EQ(ExtractBlob("kept.bin"), 1);
  EXPECT_EQ(ReadFileBytes(dir_.path() / "kept.bin"), "new");
}

TEST_F(ExtractTest, BlobWithAbsentOrEmptyOutputPath) {
  MakeProgram({{0xFFFF, "x"}});
  // A null path is logged as (null) and an empty one as an empty name, each on the fourth line of
  // its call's four, with code 123.
  EXPECT_EQ(caExtractBlob(nullptr), 1);
  EXPECT_EQ(ExtractBlob(""), 1);
  const auto messages = LogMessages();
  ASSERT_EQ(messages.size(), 8u);
  EXPECT_EQ(messages[3].rfind("ERROR: failed to created the file (null).\r\n : 123 : ", 0), 0u) << messages[3];
  EXPECT_EQ(messages[7].rfind("ERROR: failed to created the file .\r\n : 123 : ", 0), 0u) << messages[7];
}

}  // namespace
