#include "tools/cvca-inject/inject.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

#include "base/utf.h"
#include "fakes/temp_dir.h"
#include "payload/injected_reader.h"
#include "payload/record_files.h"

namespace cvca::inject {
namespace {

using fakes::ReadFileBytes;
using fakes::WriteFileBytes;

TEST(InjectParseKind, NamesAndNumbers) {
  const struct {
    const char* text;
    std::optional<std::uint16_t> want;
  } cases[] = {
      {"affiliate", 1},  {"blob", 0xFFFF}, {"7", 7},         {"0", 0},
      {"65535", 0xFFFF}, {"0x1F", 0x1F},   {"0xffff", 0xFFFF}, {"65536", std::nullopt},
      {"-1", std::nullopt}, {"", std::nullopt}, {"0x", std::nullopt}, {"0x10000", std::nullopt},
      {"Blob", std::nullopt}, {"12a", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(ParseKind(c.text), c.want) << c.text;
}

class InjectTest : public testing::Test {
 protected:
  struct Result {
    int exit;
    std::string out, err;
  };
  Result Run(const std::vector<std::string>& args) {
    std::ostringstream out, err;
    const int exit = InjectMain(args, out, err);
    return {exit, out.str(), err.str()};
  }
  std::string Path(const std::string& name) const { return (dir_.path() / name).string(); }

  fakes::TempDir dir_;
};

TEST_F(InjectTest, AppendsRecordsTheReaderFinds) {
  const std::string program = fakes::Program(100);
  WriteFileBytes(Path("setup.exe"), program);
  std::filesystem::permissions(Path("setup.exe"), std::filesystem::perms::owner_all);
  const auto perms = std::filesystem::status(Path("setup.exe")).permissions();
  WriteFileBytes(Path("aff.txt"), "0123ABCD-1111-2222-3333-444455556666");
  WriteFileBytes(Path("blob.bin"), std::string("bytes\n\r\n\0!", 10));
  WriteFileBytes(Path("empty"), "");

  EXPECT_EQ(Run({Path("setup.exe"), "affiliate", Path("aff.txt")}).exit, 0);
  EXPECT_EQ(Run({Path("setup.exe"), "0x7", Path("empty")}).exit, 0);
  const auto last = Run({Path("setup.exe"), "blob", Path("blob.bin")});
  EXPECT_EQ(last.exit, 0) << last.err;
  EXPECT_EQ(last.out, "appended kind 65535 length 10 to " + Path("setup.exe") + "\n");

  // The program's bytes are untouched, the records follow them.
  const std::string image = ReadFileBytes(Path("setup.exe"));
  EXPECT_EQ(image.substr(0, program.size()), program);
  EXPECT_EQ(image, fakes::WithRecords(program, {{1, "0123ABCD-1111-2222-3333-444455556666"},
                                                          {7, ""},
                                                          {0xFFFF, std::string("bytes\n\r\n\0!", 10)}}));
  EXPECT_EQ(std::filesystem::status(Path("setup.exe")).permissions(), perms);
  EXPECT_FALSE(std::filesystem::exists(Path("setup.exe.inject-tmp")));

  const auto list = Run({"--list", Path("setup.exe")});
  EXPECT_EQ(list.exit, 0);
  EXPECT_EQ(list.out,
            "kind 65535 length 10 offset 200\n"
            "kind 7 length 0 offset 168\n"
            "kind 1 length 36 offset 100\n");

  cvn::CSignedInjectedPEReader reader;
  const std::u16string wide = Utf8ToUtf16(Path("setup.exe"));
  ASSERT_EQ(reader.Init(wide.c_str()), 0);
  char buffer[64];
  std::uint32_t size = sizeof buffer;
  ASSERT_EQ(reader.GetRecord(1, buffer, &size), 0);
  EXPECT_EQ(std::string(buffer, size), "0123ABCD-1111-2222-3333-444455556666");
}

TEST_F(InjectTest, RefusesAndLeavesTheTargetAlone) {
  WriteFileBytes(Path("setup.exe"), fakes::Program(64));
  WriteFileBytes(Path("short.exe"), "MZ");
  WriteFileBytes(Path("data"), "x");
  std::filesystem::create_directory(Path("dir"));
  const struct {
    const char* name;
    std::vector<std::string> args;
    int exit;
    const char* err;
  } cases[] = {
      {"no arguments", {}, 2, "no target given"},
      {"kind out of range", {Path("setup.exe"), "65536", Path("data")}, 2, "KIND '65536'"},
      {"too few arguments", {Path("setup.exe"), "blob"}, 2, "expected TARGET KIND DATAFILE"},
      {"too many arguments", {Path("setup.exe"), "blob", Path("data"), "x"}, 2, "expected TARGET KIND DATAFILE"},
      {"unknown option", {"--frobnicate"}, 2, "unknown option --frobnicate"},
      {"--list without a target", {"--list"}, 2, "--list takes one TARGET"},
      {"missing target", {Path("missing.exe"), "blob", Path("data")}, 1, "cannot find"},
      {"target shorter than a trailer", {Path("short.exe"), "blob", Path("data")}, 1, "shorter than 16 bytes"},
      {"target is a directory", {Path("dir"), "blob", Path("data")}, 1, "is a directory"},
      {"missing data file", {Path("setup.exe"), "blob", Path("missing.bin")}, 1, "cannot read"},
  };
  for (const auto& c : cases) {
    const auto r = Run(c.args);
    EXPECT_EQ(r.exit, c.exit) << c.name;
    EXPECT_NE(r.err.find(c.err), std::string::npos) << c.name << ": " << r.err;
  }
  EXPECT_EQ(ReadFileBytes(Path("setup.exe")), fakes::Program(64));
  EXPECT_EQ(ReadFileBytes(Path("short.exe")), "MZ");
}

TEST_F(InjectTest, RefusesToGrowTheTargetTo2GiB) {
  const std::uintmax_t size = 0x7FFFFFFFull - 32 - 4;
  {
    WriteFileBytes(Path("big.exe"), "");
    std::filesystem::resize_file(Path("big.exe"), size);  // sparse
  }
  WriteFileBytes(Path("five"), "12345");
  WriteFileBytes(Path("four"), "1234");
  const auto refused = Run({Path("big.exe"), "blob", Path("five")});
  EXPECT_EQ(refused.exit, 1);
  EXPECT_NE(refused.err.find("would reach 2 GiB"), std::string::npos);
  EXPECT_EQ(std::filesystem::file_size(Path("big.exe")), size);
}

TEST_F(InjectTest, ListsNothingForAPlainProgramAndFailsOnACorruptChain) {
  WriteFileBytes(Path("plain.exe"), fakes::Program(64));
  auto r = Run({"--list", Path("plain.exe")});
  EXPECT_EQ(r.exit, 0);
  EXPECT_EQ(r.out, "");
  WriteFileBytes(Path("corrupt.exe"), fakes::WithRecords(fakes::Program(64) +
                                                                       fakes::Trailer(9999, 1),
                                                                   {{1, "newest"}}));
  r = Run({"--list", Path("corrupt.exe")});
  EXPECT_EQ(r.exit, 1);
  EXPECT_EQ(r.out, "kind 1 length 6 offset 80\n");
  EXPECT_NE(r.err.find("corrupt record chain at offset 9999"), std::string::npos) << r.err;
  r = Run({"--list", Path("missing.exe")});
  EXPECT_EQ(r.exit, 1);
  r = Run({"--help"});
  EXPECT_EQ(r.exit, 0);
  EXPECT_EQ(r.out.rfind("usage: cvca-inject", 0), 0u);
}

}  // namespace
}  // namespace cvca::inject
