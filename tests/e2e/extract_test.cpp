// The extraction actions end to end: a copy of the runner plays the setup
// program, the publisher's tool appends records to the copy, and the copy
// reads them back from its own file. The tool is this build's cvca-inject
// (CVCA_INJECT, when set, names another).
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <sstream>

#include "fakes/log_messages.h"
#include "fakes/run_process.h"
#include "fakes/temp_dir.h"

namespace {

using cvca::fakes::ProcessResult;
using cvca::fakes::ReadFileBytes;
using cvca::fakes::WriteFileBytes;

class ExtractEndToEnd : public testing::Test {
 protected:
  void SetUp() override {
    const char* runner = std::getenv("CVCA_RUNNER");
    if (runner == nullptr || *runner == 0) GTEST_SKIP() << "CVCA_RUNNER is not set";
    const char* inject = std::getenv("CVCA_INJECT");
    inject_ = inject != nullptr && *inject != 0 ? inject : CVCA_INJECT_PROGRAM;
    // The program is the last word of the runner command; its copy is the setup program.
    runner_ = cvca::fakes::SplitCommand(runner);
    const std::filesystem::path original = runner_.back();
    setup_ = dir_.path() / ("setup" + original.extension().string());
    std::filesystem::copy_file(original, setup_);
    runner_.back() = setup_.string();
  }

  // Runs the setup program; its output with CR LF line ends read as LF.
  ProcessResult Run(const std::vector<std::string>& args) {
    std::vector<std::string> argv = runner_;
    argv.insert(argv.end(), args.begin(), args.end());
    ProcessResult r = cvca::fakes::RunProcess(argv, dir_.path());
    std::string out;
    for (std::size_t i = 0; i < r.out.size(); ++i) {
      if (!(r.out[i] == '\r' && i + 1 < r.out.size() && r.out[i + 1] == '\n')) out.push_back(r.out[i]);
    }
    r.out = out;
    return r;
  }

  void Inject(const std::string& kind, const std::string& payload) {
    const auto data = dir_.path() / "payload.tmp";
    WriteFileBytes(data, payload);
    const auto r = cvca::fakes::RunProcess({inject_, setup_.string(), kind, data.string()}, dir_.path());
    ASSERT_EQ(r.exitCode, 0) << r.err;
    std::filesystem::remove(data);
  }

  // The log's messages, without tick, delta and time stamp, CRs dropped.
  std::vector<std::string> LogMessages() const {
    return cvca::fakes::LogMessages(ReadFileBytes(dir_.path() / "corvex_install.log"));
  }

  static bool StartsWith(const std::string& text, const std::string& prefix) { return text.rfind(prefix, 0) == 0; }
  static bool EndsWith(const std::string& text, const std::string& suffix) {
    return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
  }

  cvca::fakes::TempDir dir_;
  std::vector<std::string> runner_;
  std::string inject_;
  std::filesystem::path setup_;
};

TEST_F(ExtractEndToEnd, AffiliateAndBlobFromTheProgramsOwnFile) {
  std::string blob;
  for (int i = 0; i < 10000; ++i) blob.push_back(static_cast<char>(i % 251));
  blob += "\nLF\r\nCRLF\n";
  Inject("affiliate", "0123ABCD-1111-2222-3333-444455556666");
  Inject("7", "a record of another kind");
  Inject("blob", blob);

  auto r = Run({"caExtractAffiliateW", "64"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_NE(r.out.find("buffer: 0123ABCD-1111-2222-3333-444455556666\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("result: 1\n"), std::string::npos);

  r = Run({"caExtractBlob", "blob.bin"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_NE(r.out.find("result: 1\n"), std::string::npos);
  EXPECT_EQ(ReadFileBytes(dir_.path() / "blob.bin"), blob);

  const auto messages = LogMessages();
  ASSERT_EQ(messages.size(), 7u);
  EXPECT_EQ(messages[0], "caExtractAffiliateW: entering parent mode 64 ");
  EXPECT_TRUE(StartsWith(messages[1], "caExtractAffiliateW: found installer exe ")) << messages[1];
  EXPECT_TRUE(EndsWith(messages[1], setup_.filename().string())) << messages[1];
  EXPECT_EQ(messages[2], "caExtractAffiliateW: init succeeded");
  EXPECT_EQ(messages[3], "caExtractAffiliateW: affiliate is 0123ABCD-1111-2222-3333-444455556666");
  EXPECT_EQ(messages[4], "caExtractBlob: entering parent mode");
  EXPECT_TRUE(StartsWith(messages[5], "caExtractBlob: found installer exe ")) << messages[5];
  EXPECT_EQ(messages[6], "caExtractBlob: init succeeded");
}

TEST_F(ExtractEndToEnd, ProgramWithoutRecords) {
  auto r = Run({"caExtractAffiliateW", "64"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_NE(r.out.find("buffer: \nresult: 1\n"), std::string::npos) << r.out;
  r = Run({"caExtractBlob", "blob.bin"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_NE(r.out.find("result: 1\n"), std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(dir_.path() / "blob.bin"));
  const auto messages = LogMessages();
  ASSERT_EQ(messages.size(), 4u);
  EXPECT_EQ(messages[0], "caExtractAffiliateW: entering parent mode 64 ");
  EXPECT_TRUE(StartsWith(messages[1], "caExtractAffiliateW: found installer exe "));
  EXPECT_EQ(messages[2], "caExtractBlob: entering parent mode");
  EXPECT_TRUE(StartsWith(messages[3], "caExtractBlob: found installer exe "));
}

TEST_F(ExtractEndToEnd, BlobNewerThanAffiliateInOneScript) {
  Inject("affiliate", "older-affiliate");
  Inject("blob", "");
  WriteFileBytes(dir_.path() / "setup.script",
                 "caExtractAffiliateW 16\n"
                 "caExtractAffiliateW 15\n"
                 "caExtractBlob empty.bin\n");
  const auto r = Run({"--script", "setup.script"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  // 15 characters and the terminator fit 16, not 15: a cut identifier is never handed out.
  EXPECT_NE(r.out.find("buffer: older-affiliate\nresult: 1\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("buffer: \nresult: 1\n"), std::string::npos) << r.out;
  ASSERT_TRUE(std::filesystem::exists(dir_.path() / "empty.bin"));
  EXPECT_EQ(std::filesystem::file_size(dir_.path() / "empty.bin"), 0u);
}

TEST_F(ExtractEndToEnd, BlobIntoAMissingDirectoryIsLogged) {
  Inject("blob", "data");
  const auto r = Run({"caExtractBlob", "missing/blob.bin"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  // The message ends in a line feed of its own; the code and its text follow.
  const auto messages = LogMessages();
  ASSERT_GE(messages.size(), 5u);
  EXPECT_EQ(messages[3], "ERROR: failed to created the file missing/blob.bin.");
  EXPECT_TRUE(StartsWith(messages[4], " : ")) << messages[4];
  EXPECT_FALSE(std::filesystem::exists(dir_.path() / "missing"));
}

}  // namespace
