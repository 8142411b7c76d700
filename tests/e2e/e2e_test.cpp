// End-to-end checks through the engine stand-in. The same cases run against
// every runner: CVCA_RUNNER names the command ("…/bin/cvca" on Linux,
// "wine …/cvca.exe" for the Windows build).
#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>

#include "fakes/run_process.h"
#include "fakes/temp_dir.h"

namespace {

using cvca::fakes::ProcessResult;
using cvca::fakes::ReadFileBytes;
using cvca::fakes::TempDir;

// Each case runs the runner with the scratch directory as its working directory, so the install
// log lands there. SetUp skips the case when CVCA_RUNNER is unset or empty.
class EndToEnd : public testing::Test {
 protected:
  void SetUp() override {
    const char* runner = std::getenv("CVCA_RUNNER");
    if (runner == nullptr || *runner == 0) GTEST_SKIP() << "CVCA_RUNNER is not set";
    runner_ = cvca::fakes::SplitCommand(runner);
  }

  ProcessResult Run(const std::vector<std::string>& args) {
    std::vector<std::string> argv = runner_;
    // The runner's own words come first, then the case's arguments, e.g. "wine", "…/cvca.exe",
    // "caLogMessageW", "x".
    argv.insert(argv.end(), args.begin(), args.end());
    return cvca::fakes::RunProcess(argv, dir_.path());
  }

  // Read as raw bytes, so the log's CR CR LF line ends and Latin-1 bytes reach the checks
  // unchanged.
  std::string Log() const { return ReadFileBytes(dir_.path() / "corvex_install.log"); }

  static std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
      while (!line.empty() && line.back() == '\r') line.pop_back();
      lines.push_back(line);
    }
    return lines;
  }

  static std::string LastLine(const std::string& text) {
    const auto lines = Lines(text);
    return lines.empty() ? std::string() : lines.back();
  }

  // The log line without its tick, delta and time stamp.
  static std::string Message(const std::string& line) {
    // Only a ": " after " ms) " ends the prefix. With no " ms) " the second find starts at npos
    // and also fails, so the whole line is returned.
    const auto at = line.find(": ", line.find(" ms) "));
    return at == std::string::npos ? line : line.substr(at + 2);
  }

  std::vector<std::string> runner_;
  TempDir dir_;
};

TEST_F(EndToEnd, LogMessageWritesLatin1WithQuestionMarksAndCrCrLf) {
  // The two-byte UTF-8 characters are expected back as single Latin-1 bytes, and the three-byte
  // one, outside Latin-1, as "?".
  const auto r = Run({"caLogMessageW", "\xc3\x9cn\xc3\xaf" "code \xe2\x9c\x93"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(LastLine(r.out), "result: 0");
  const std::string log = Log();
  const std::string tail = "caLogMessageW: \xdcn\xef" "code ?\r\r\n";
  ASSERT_GE(log.size(), tail.size());
  EXPECT_EQ(log.substr(log.size() - tail.size()), tail);
  // The log must begin with the "(" of its first stamp.
  EXPECT_EQ(log.rfind("(", 0), 0u);
  EXPECT_NE(log.find(" ms) "), std::string::npos);
}

TEST_F(EndToEnd, LogMessageHasNoPrefixAndToleratesAbsentText) {
  auto r = Run({"caLogMessage", "script line"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  // "--null" calls with absent text, which is logged as "(null)".
  r = Run({"caLogMessage", "--null"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(LastLine(r.out), "result: 0");
  const auto lines = Lines(Log());
  // Both runs append to the same log in the same scratch directory, one line each.
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(Message(lines[0]), "script line");
  EXPECT_EQ(Message(lines[1]), "(null)");
}

TEST_F(EndToEnd, ScriptRunsEveryCallInOneProcess) {
  // CRLF and LF line ends, a comment line, a blank line and a quoted argument all appear, yet only
  // the two calls should log.
  cvca::fakes::WriteFileBytes(dir_.path() / "install.script",
                              "# an installer sequence\r\n"
                              "caLogMessageW \"first step\"\r\n"
                              "\n"
                              "caLogMessageW second\n");
  const auto r = Run({"--script", "install.script"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  const auto lines = Lines(Log());
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(Message(lines[0]), "caLogMessageW: first step");
  EXPECT_EQ(Message(lines[1]), "caLogMessageW: second");
  int results = 0;
  // The bool comparison adds 1 per "result: 0" line.
  for (const auto& line : Lines(r.out)) results += line == "result: 0";
  EXPECT_EQ(results, 2);
}

TEST_F(EndToEnd, UsageErrorsExitTwoWithoutCallingAnything) {
  const std::vector<std::vector<std::string>> cases = {
      {},
      {"caNoSuchExport"},
      {"caLogMessageW"},
      {"caLogMessageW", "a", "b"},
      {"caPublishInstallStartEvent", "doc.xml", "seven"},
      {"caExtractAffiliateW", "-1"},
      {"--script"},
      {"--script", "missing.script"},
      {"--bogus"},
  };
  for (const auto& args : cases) {
    const auto r = Run(args);
    EXPECT_EQ(r.exitCode, 2) << (args.empty() ? "(none)" : args[0]);
    EXPECT_FALSE(r.err.empty());
  }
  // No case may create the log, since usage errors stop before any call.
  EXPECT_FALSE(std::filesystem::exists(dir_.path() / "corvex_install.log"));
}

TEST_F(EndToEnd, ListAndHelp) {
  auto r = Run({"--list"});
  ASSERT_EQ(r.exitCode, 0);
  // "--list" prints exactly 20 lines.
  EXPECT_EQ(Lines(r.out).size(), 20u);
  EXPECT_NE(r.out.find("caSetConfigW wide wide wide wide"), std::string::npos);
  EXPECT_NE(r.out.find("caExtractAffiliateW buffer-capacity"), std::string::npos);
  r = Run({"--help"});
  ASSERT_EQ(r.exitCode, 0);
  EXPECT_NE(r.out.find("usage: cvca"), std::string::npos);
}

}  // namespace
