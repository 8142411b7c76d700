/*
 * Tests CSignedInjectedPEReader, which reads typed records appended to a program file and walks
 * them from the newest, at the end, back to the oldest. Each record is a header with the payload
 * length, the payload, then a trailer holding the header's offset and the kind. The ReaderTest
 * fixture installs an in-memory file system and an error fake; Init stores bytes under a fixed
 * name and opens them, and Next reads one record, reporting the size as text on failure. Program,
 * Header, Trailer and WithRecords build images; the file-system counters show open files, read
 * calls and bytes read.
 */
#include "payload/injected_reader.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "base/utf.h"
#include "fakes/fake_files.h"
#include "fakes/fake_platform.h"
#include "fakes/temp_dir.h"
#include "payload/record_files.h"

namespace {

using cvca::fakes::MemoryFileSystem;
using cvca::platform::ScopedOverride;
using namespace cvca::fakes;
using cvca::E_INJECTED_BUFFER_TOO_SMALL;
using cvca::E_INJECTED_NO_MORE_RECORDS;
using cvca::Status;

constexpr Status kOk = cvca::kStatusOk;
constexpr Status kFail = cvca::kStatusFail;
constexpr Status kInvalidArg = cvca::kStatusInvalidArg;
constexpr Status kUnexpected = cvca::kStatusUnexpected;

// Statuses are compared as 0x%08X text so a mismatch prints both codes in hex; the cast keeps
// negative codes in their unsigned form.
std::string Hex(Status hr) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(hr));
  return text;
}

class ReaderTest : public testing::Test {
 protected:
  Status Init(const std::string& bytes) {
    files_.Put("setup.exe", bytes);
    return reader_.Init(u"setup.exe");
  }

  struct Read {
    Status hr;
    std::uint32_t kind;
    std::string payload;
  };
  Read Next(std::uint32_t capacity = 256) {
    // The 0xEE fill, the 0xDEAD kind and the capacity as size are sentinels: a failed read that
    // leaves them shows it wrote nothing.
    std::vector<unsigned char> buffer(capacity, 0xEE);
    std::uint32_t size = capacity;
    std::uint32_t kind = 0xDEAD;
    const Status hr = reader_.ReadNextRecord(&kind, buffer.data(), &size);
    if (hr != kOk) return {hr, kind, std::to_string(size)};
    return {hr, kind, std::string(reinterpret_cast<const char*>(buffer.data()), size)};
  }

  cvca::fakes::FakeErrors errors_;
  ScopedOverride<cvca::platform::Errors> useErrors_{errors_};
  MemoryFileSystem files_;
  ScopedOverride<cvca::platform::FileSystem> useFiles_{files_};
  cvn::CSignedInjectedPEReader reader_;
};

TEST_F(ReaderTest, InitChecksTheNewestTrailer) {
  const struct {
    const char* name;
    std::string bytes;
    Status want;
  } cases[] = {
      {"no magic", Program(64), kUnexpected},
      {"magic in another case", Program(48) + Trailer(16, 1, ":NVC"), kUnexpected},
      {"magic one byte short of the end", Program(48) + Trailer(16, 1) + "x", kUnexpected},
      {"empty file", "", kFail},
      {"15 bytes", std::string(15, 'x'), kFail},
      {"a lone trailer ending the chain", Trailer(0, 1), kOk},
      {"one record", WithRecords(Program(), {{1, "abc"}}), kOk},
  };
  // Each case has its own reader, destroyed at the end of the iteration, so openFiles is 1 only
  // while a successful Init holds the file. Files under 16 bytes fail with kFail; a missing,
  // differently cased or misplaced magic gives kUnexpected; a lone trailer with header offset 0 is
  // a valid, empty chain.
  for (const auto& c : cases) {
    cvn::CSignedInjectedPEReader reader;
    files_.Put("setup.exe", c.bytes);
    EXPECT_EQ(Hex(reader.Init(u"setup.exe")), Hex(c.want)) << c.name;
    EXPECT_EQ(files_.openFiles, c.want == kOk ? 1 : 0) << c.name << ": a failed Init keeps no file open";
  }
  EXPECT_EQ(files_.openFiles, 0) << "the reader closes its file when destroyed";
}

TEST_F(ReaderTest, InitRefusesPathsItCannotHoldOrOpen) {
  // 1023 characters is the longest path accepted; 1024 is refused with kUnexpected.
  const std::string longest(1023, 'a');
  const std::string tooLong(1024, 'a');
  files_.Put(longest, WithRecords(Program(), {{1, "x"}}));
  files_.Put(tooLong, WithRecords(Program(), {{1, "x"}}));
  const std::u16string wideLongest = cvca::Utf8ToUtf16(longest);
  const std::u16string wideTooLong = cvca::Utf8ToUtf16(tooLong);
  {
    cvn::CSignedInjectedPEReader reader;
    EXPECT_EQ(Hex(reader.Init(wideLongest.c_str())), Hex(kOk));
  }
  // Snapshot of read calls, to show the next Init reads nothing.
  const std::uint64_t reads = files_.readCalls;
  {
    cvn::CSignedInjectedPEReader reader;
    EXPECT_EQ(Hex(reader.Init(wideTooLong.c_str())), Hex(kUnexpected));
  }
  EXPECT_EQ(files_.readCalls, reads) << "a path that does not fit is not opened";
  cvn::CSignedInjectedPEReader missing;
  // A missing file and a null path both give kInvalidArg.
  EXPECT_EQ(Hex(missing.Init(u"missing.exe")), Hex(kInvalidArg));
  cvn::CSignedInjectedPEReader absent;
  EXPECT_EQ(Hex(absent.Init(nullptr)), Hex(kInvalidArg));
}

TEST_F(ReaderTest, InitRefusesFilesBeyondTwoGigabytes) {
  // The same record at the end of a file of 2 GiB - 1 and of 2 GiB.
  const std::string tail = WithRecords(Program(16), {{1, "affiliate"}}, 0x7FFFFFFFull - 16 - 41);
  // 41 is the 9 payload bytes of "affiliate" plus 16 for the header and 16 for the trailer.
  ASSERT_EQ(tail.size(), 16u + 41u);
  // Both files end in the same 57 bytes; only the total size differs, 0x7FFFFFFF against
  // 0x80000000.
  files_.PutSparse("big.exe", 0x7FFFFFFFull, tail);
  files_.PutSparse("huge.exe", 0x80000000ull, tail);
  cvn::CSignedInjectedPEReader big;
  ASSERT_EQ(Hex(big.Init(u"big.exe")), Hex(kOk));
  char buffer[16];
  std::uint32_t size = sizeof buffer;
  ASSERT_EQ(Hex(big.GetRecord(1, buffer, &size)), Hex(kOk));
  EXPECT_EQ(std::string(buffer, size), "affiliate");
  cvn::CSignedInjectedPEReader huge;
  // One byte past 0x7FFFFFFF is refused at Init with kFail.
  EXPECT_EQ(Hex(huge.Init(u"huge.exe")), Hex(kFail));
}

TEST_F(ReaderTest, WalksTheChainNewestFirst) {
  // With a 16-byte program the header starts at 16, and the 16 bytes before it are program bytes
  // without the magic, which end the walk rather than failing it.
  const std::string twoChains = WithRecords(Program(16), {{9, "old"}});
  const struct {
    const char* name;
    std::string bytes;
    std::vector<Read> want;
  } cases[] = {
      {"one record", WithRecords(Program(), {{1, "abc"}}),
       {{kOk, 1, "abc"}, {E_INJECTED_NO_MORE_RECORDS, 0xDEAD, "256"}, {E_INJECTED_NO_MORE_RECORDS, 0xDEAD, "256"}}},
      {"three records of mixed kinds", WithRecords(Program(), {{1, "aff"}, {7, "seven"}, {0xFFFF, "blob"}}),
       {{kOk, 0xFFFF, "blob"}, {kOk, 7, "seven"}, {kOk, 1, "aff"}, {E_INJECTED_NO_MORE_RECORDS, 0xDEAD, "256"}}},
      {"zero-length payload", WithRecords(Program(), {{1, ""}}),
       {{kOk, 1, ""}, {E_INJECTED_NO_MORE_RECORDS, 0xDEAD, "256"}}},
      {"payload with NUL and LF bytes", WithRecords(Program(), {{3, std::string("a\0b\nc", 5)}}),
       {{kOk, 3, std::string("a\0b\nc", 5)}}},
      {"header offset 0 ends the chain at once", Program() + Trailer(0, 1),
       {{E_INJECTED_NO_MORE_RECORDS, 0xDEAD, "256"}}},
      {"the program is exactly 16 bytes", WithRecords(Program(16), {{1, "a"}}),
       {{kOk, 1, "a"}, {E_INJECTED_NO_MORE_RECORDS, 0xDEAD, "256"}}},
      {"the kind comes from the trailer, not the header",
       Program() + Header(2) + "hi" + Trailer(64, 5), {{kOk, 5, "hi"}}},
      {"bytes between payload and trailer are ignored",
       Program() + Header(2) + "hi" + "padding" + Trailer(64, 5), {{kOk, 5, "hi"}}},
      {"the oldest record stops at program bytes that are no trailer", twoChains,
       {{kOk, 9, "old"}, {E_INJECTED_NO_MORE_RECORDS, 0xDEAD, "256"}}},
  };
  // Reads go newest first, so three records come back as 0xFFFF, 7, 1. Once the chain ends, each
  // further read returns E_INJECTED_NO_MORE_RECORDS without touching kind or size. The kind comes
  // from the trailer, since Header carries only the length, and bytes between payload and trailer
  // are skipped, so the header's length bounds the payload.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The fixture's reader is destroyed and rebuilt in place so each case starts unread and its
    // file is closed before the next Put.
    reader_.~CSignedInjectedPEReader();
    new (&reader_) cvn::CSignedInjectedPEReader();
    ASSERT_EQ(Hex(Init(c.bytes)), Hex(kOk));
    for (std::size_t i = 0; i < c.want.size(); ++i) {
      const Read got = Next();
      EXPECT_EQ(Hex(got.hr), Hex(c.want[i].hr)) << "read " << i;
      EXPECT_EQ(got.kind, c.want[i].kind) << "read " << i;
      EXPECT_EQ(got.payload, c.want[i].payload) << "read " << i;
    }
  }
}

TEST_F(ReaderTest, CorruptChainsFailWithoutLoopingOrHugeSizes) {
  const std::string program = Program(64);
  // A newer record whose older trailer points forward at the newer header:
  // without the direction check the walk would return it for ever.
  const std::string loop = program + Trailer(80, 7) + Header(0) + Trailer(80, 1);
  const struct {
    const char* name;
    std::string bytes;
    std::vector<Read> want;
  } cases[] = {
      {"trailer points at itself", program + Trailer(64, 1), {{kFail, 0xDEAD, "256"}}},
      {"header offset past the trailer", program + Trailer(1000, 1), {{kFail, 0xDEAD, "256"}}},
      {"header offset past the end of the file", program + Trailer(0xFFFFFFF0u, 1), {{kFail, 0xDEAD, "256"}}},
      {"header overlaps the trailer", program + "12345678" + Trailer(72, 1), {{kFail, 0xDEAD, "256"}}},
      {"older trailer loops forward", loop, {{kOk, 1, ""}, {kFail, 0xDEAD, "256"}, {kFail, 0xDEAD, "256"}}},
      {"payload runs into its own trailer", program + Header(10) + "abc" + Trailer(64, 1), {{kFail, 0xDEAD, "256"}}},
      {"payload length of 4 GiB", program + Header(0xFFFFFFFFu) + Trailer(64, 1), {{kFail, 0xDEAD, "256"}}},
      {"header before the first 16 bytes", "12345678" + Header(0) + Trailer(8, 1), {{kFail, 0xDEAD, "256"}}},
      {"newest record valid, older one corrupt",
       WithRecords(program + Trailer(5000, 1), {{2, "good"}}), {{kOk, 2, "good"}, {kFail, 0xDEAD, "256"}}},
  };
  // Each corrupt link gives kFail and leaves kind and size alone. Header offsets are checked
  // against the trailer's own position: 64 pointing at itself, 1000 or 0xFFFFFFF0 beyond it, 72
  // overlapping it, or 8, below 16, all fail; so do a length of 10 with only 3 bytes before the
  // trailer and a length of 0xFFFFFFFF. In the loop case the newest record, kind 1 and empty,
  // reads, then the forward link fails and keeps failing.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    reader_.~CSignedInjectedPEReader();
    new (&reader_) cvn::CSignedInjectedPEReader();
    ASSERT_EQ(Hex(Init(c.bytes)), Hex(kOk));
    for (std::size_t i = 0; i < c.want.size(); ++i) {
      const Read got = Next();
      EXPECT_EQ(Hex(got.hr), Hex(c.want[i].hr)) << "read " << i;
      if (c.want[i].hr == kOk) {
        EXPECT_EQ(got.kind, c.want[i].kind) << "read " << i;
        EXPECT_EQ(got.payload, c.want[i].payload) << "read " << i;
      } else {
        EXPECT_EQ(got.payload, "256") << "read " << i << ": the size is left alone";
      }
    }
    // A lookup of a kind that is not there ends too.
    cvn::CSignedInjectedPEReader fresh;
    ASSERT_EQ(Hex(fresh.Init(u"setup.exe")), Hex(kOk));
    std::uint32_t size = 0;
    // Either ending is accepted; what counts is that the search over a corrupt chain returns.
    const Status hr = fresh.GetRecord(0x1234, nullptr, &size);
    EXPECT_TRUE(hr == kFail || hr == E_INJECTED_NO_MORE_RECORDS) << Hex(hr);
  }
}

TEST_F(ReaderTest, ReadNextRecordReportsTheNeededSizeWithoutConsuming) {
  ASSERT_EQ(Hex(Init(WithRecords(Program(), {{1, "older"}, {2, "0123456789"}}))), Hex(kOk));
  std::uint32_t kind = 0;
  std::uint32_t size = 0;
  // A null buffer with size 0 asks for the size: the answer is 10, the length of the newest
  // payload.
  EXPECT_EQ(Hex(reader_.ReadNextRecord(&kind, nullptr, &size)), Hex(E_INJECTED_BUFFER_TOO_SMALL));
  EXPECT_EQ(size, 10u);
  size = 4;
  unsigned char small[4];
  // A buffer that is too small gets the same answer, and neither call moves past the record.
  EXPECT_EQ(Hex(reader_.ReadNextRecord(&kind, small, &size)), Hex(E_INJECTED_BUFFER_TOO_SMALL));
  EXPECT_EQ(size, 10u);
  // The whole buffer is cleared, then the payload read into it.
  unsigned char buffer[16];
  std::memset(buffer, 0xEE, sizeof buffer);
  size = sizeof buffer;
  EXPECT_EQ(Hex(reader_.ReadNextRecord(&kind, buffer, &size)), Hex(kOk));
  EXPECT_EQ(size, 10u);
  EXPECT_EQ(kind, 2u);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), 16), std::string("0123456789\0\0\0\0\0\0", 16));
  // Absent buffer with a size, absent outputs.
  size = 8;
  EXPECT_EQ(Hex(reader_.ReadNextRecord(&kind, nullptr, &size)), Hex(kInvalidArg));
  EXPECT_EQ(Hex(reader_.ReadNextRecord(&kind, buffer, nullptr)), Hex(kInvalidArg));
  EXPECT_EQ(Hex(reader_.ReadNextRecord(nullptr, buffer, &size)), Hex(kInvalidArg));
  // None of the three refused calls advanced the walk, so the next record is still the older one.
  EXPECT_EQ(Next().payload, "older");
}

TEST_F(ReaderTest, GetRecordFindsTheNewestOfItsKind) {
  const std::string image = WithRecords(Program(), {{1, "first"}, {7, "other kind"}, {0xFFFF, "the blob"}, {1, "second"}});
  ASSERT_EQ(Hex(Init(image)), Hex(kOk));
  char buffer[32];
  // Filled with '#' to show that GetRecord, unlike ReadNextRecord, writes only the payload bytes.
  std::memset(buffer, '#', sizeof buffer);
  std::uint32_t size = sizeof buffer;
  // WithRecords appends in order, so "second" is the newest record and the first kind-1 match.
  ASSERT_EQ(Hex(reader_.GetRecord(1, buffer, &size)), Hex(kOk));
  EXPECT_EQ(std::string(buffer, size), "second");
  EXPECT_EQ(buffer[size], '#') << "bytes past the payload stay as they were";
  // Each call continues where the last one stopped.
  size = sizeof buffer;
  ASSERT_EQ(Hex(reader_.GetRecord(1, buffer, &size)), Hex(kOk));
  EXPECT_EQ(std::string(buffer, size), "first");
  size = sizeof buffer;
  // "first" is the oldest record, so the next search finds nothing.
  EXPECT_EQ(Hex(reader_.GetRecord(1, buffer, &size)), Hex(E_INJECTED_NO_MORE_RECORDS));

  // On a fresh reader the kind-1 lookup skips the newer records of other kinds.
  cvn::CSignedInjectedPEReader fresh;
  files_.Put("mixed.exe", WithRecords(Program(), {{1, "aff"}, {7, "x"}, {0xFFFF, "blob"}}));
  ASSERT_EQ(Hex(fresh.Init(u"mixed.exe")), Hex(kOk));
  size = sizeof buffer;
  // Here kind 1 is the oldest, so the search passes 0xFFFF and 7 first.
  ASSERT_EQ(Hex(fresh.GetRecord(1, buffer, &size)), Hex(kOk));
  EXPECT_EQ(std::string(buffer, size), "aff");
}

TEST_F(ReaderTest, GetRecordOfAnAbsentKindLeavesTheCallersBufferAlone) {
  ASSERT_EQ(Hex(Init(WithRecords(Program(), {{1, "aff"}, {7, std::string(5000, 'x')}}))), Hex(kOk));
  char buffer[8] = "keepme";
  std::uint32_t size = sizeof buffer;
  // The 5000-byte kind-7 record would not fit in 8 bytes, yet passing over it reports no
  // BUFFER_TOO_SMALL and writes nothing.
  EXPECT_EQ(Hex(reader_.GetRecord(0xFFFF, buffer, &size)), Hex(E_INJECTED_NO_MORE_RECORDS));
  EXPECT_EQ(size, sizeof buffer);
  EXPECT_STREQ(buffer, "keepme");
}

TEST_F(ReaderTest, GetRecordTooSmallThenRetried) {
  const std::string blob(10000, 'b');
  // The blob is the older record, so the lookup must first pass "newer".
  ASSERT_EQ(Hex(Init(WithRecords(Program(), {{0xFFFF, blob}, {1, "newer"}}))), Hex(kOk));
  std::vector<char> buffer(4096, 0);
  std::uint32_t size = 4096;
  EXPECT_EQ(Hex(reader_.GetRecord(0xFFFF, buffer.data(), &size)), Hex(E_INJECTED_BUFFER_TOO_SMALL));
  EXPECT_EQ(size, 10000u);
  buffer.assign(size, 0);
  // The retry finds the same blob, so the too-small result did not move the walk past it.
  EXPECT_EQ(Hex(reader_.GetRecord(0xFFFF, buffer.data(), &size)), Hex(kOk));
  EXPECT_EQ(std::string(buffer.data(), size), blob);
  // Asking for the size alone, then for a zero-length payload without a buffer.
  files_.Put("empty.exe", WithRecords(Program(), {{1, ""}}));
  cvn::CSignedInjectedPEReader empty;
  ASSERT_EQ(Hex(empty.Init(u"empty.exe")), Hex(kOk));
  size = 0;
  // A zero-length payload needs no buffer, so a null buffer with size 0 succeeds; with size 4 the
  // null buffer is refused.
  EXPECT_EQ(Hex(empty.GetRecord(1, nullptr, &size)), Hex(kOk));
  EXPECT_EQ(size, 0u);
  size = 4;
  EXPECT_EQ(Hex(empty.GetRecord(1, nullptr, &size)), Hex(kInvalidArg));
  EXPECT_EQ(Hex(empty.GetRecord(1, buffer.data(), nullptr)), Hex(kInvalidArg));
}

TEST_F(ReaderTest, ReadsOnlyWhatItWalksWhateverTheFileSize) {
  const std::uint64_t fileSize = 0x7FFFFFFFull;
  // 16 program bytes, 16 header and 16 trailer bytes for each of the three records, and payloads
  // of 12, 1 and 4 bytes.
  const std::size_t tailSize = 16 + 3 * 32 + 12 + 1 + 4;
  const std::string records =
      WithRecords(Program(16), {{1, "affiliate-id"}, {7, "x"}, {0xFFFF, "blob"}}, fileSize - tailSize);
  ASSERT_EQ(records.size(), tailSize);
  // The records sit at the end of a sparse file of 0x7FFFFFFF bytes, so reading the whole file
  // would far exceed the bound below.
  files_.PutSparse("big.exe", fileSize, records);
  cvn::CSignedInjectedPEReader reader;
  ASSERT_EQ(Hex(reader.Init(u"big.exe")), Hex(kOk));
  char buffer[64];
  std::uint32_t size = sizeof buffer;
  ASSERT_EQ(Hex(reader.GetRecord(1, buffer, &size)), Hex(kOk));
  EXPECT_EQ(std::string(buffer, size), "affiliate-id");
  // The trailer, then per record its header, payload and the trailer before it.
  EXPECT_LE(files_.bytesRead, 16u + 3 * 32u + 12 + 1 + 4 + 3 * 16u);
}

TEST(ReaderOnDisk, OpensRealFilesByWidePath) {
  cvca::fakes::TempDir dir;
  // A name with a space and non-ASCII UTF-8 characters exercises the wide path on a real file
  // system.
  const auto path = dir.path() / "s\xc3\xa9tup \xe2\x9c\x93.exe";
  cvca::fakes::WriteFileBytes(path, WithRecords(Program(), {{1, "on disk"}}));
  const std::u16string wide = cvca::Utf8ToUtf16(path.string());
  cvn::CSignedInjectedPEReader reader;
  ASSERT_EQ(Hex(reader.Init(wide.c_str())), Hex(kOk));
  char buffer[16];
  std::uint32_t size = sizeof buffer;
  ASSERT_EQ(Hex(reader.GetRecord(1, buffer, &size)), Hex(kOk));
  EXPECT_EQ(std::string(buffer, size), "on disk");
  // A directory cannot be opened as the program.
  const std::u16string directory = cvca::Utf8ToUtf16(dir.path().string());
  cvn::CSignedInjectedPEReader onDirectory;
  EXPECT_EQ(Hex(onDirectory.Init(directory.c_str())), Hex(kInvalidArg));
}

TEST(ReaderInterface, SlotsAreInitGetRecordReadNextRecord) {
  // The callers hold the reader through its interface.
  cvca::fakes::FakeErrors errors;
  ScopedOverride<cvca::platform::Errors> useErrors(errors);
  MemoryFileSystem files;
  ScopedOverride<cvca::platform::FileSystem> useFiles(files);
  files.Put("a.exe", WithRecords(Program(), {{1, "x"}}));
  // Created as the concrete class but owned through ISignedInjectedPEReader.
  std::unique_ptr<cvn::ISignedInjectedPEReader> reader = std::make_unique<cvn::CSignedInjectedPEReader>();
  ASSERT_EQ(reader->Init(u"a.exe"), 0);
  EXPECT_EQ(files.openFiles, 1);
  // Destroying through the interface pointer still closes the file.
  reader.reset();
  EXPECT_EQ(files.openFiles, 0);
}

}  // namespace
