// Launching as the desktop user on POSIX, with a stand-in shell: a copy of
// sleep(1) under a chosen name, run by the user whose programs we start.
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "frame/exports.h"
#include "frame/unicode.h"
#include "platform/errors.h"
#include "platform/posix/desktop_posix.h"
#include "system/desktop_launch.h"
#include "system/log_test_support.h"

namespace {

using cvca::fakes::ReadFileBytes;
using cvca::platform::ScopedOverride;
using Strings = std::vector<std::string>;

constexpr uid_t kNobody = 65534;

// The stand-in shell process; killed and reaped at scope exit.
class StandInShell {
 public:
  // Forks. The child sets the group before the user, because once the user id is no longer root
  // the group could not be changed. It then execs the copied program with argv[0] set to its file
  // name and an argument that keeps sleep(1) running for 300 seconds. If the switch or the exec
  // fails, the child exits at once, so no test code runs twice.
  StandInShell(const std::filesystem::path& program, std::optional<uid_t> runAs) {
    pid_ = fork();
    if (pid_ == 0) {
      if (runAs && (setgid(*runAs) != 0 || setuid(*runAs) != 0)) _exit(126);
      execl(program.c_str(), program.filename().c_str(), "300", static_cast<char*>(nullptr));
      _exit(127);
    }
    // Until the exec, the child's exe link still names the test binary, so the desktop lookup
    // could miss it. This polls up to 500 times at 5 ms, about 2.5 s, and goes on silently if the
    // name never appears.
    const auto link = "/proc/" + std::to_string(pid_) + "/exe";
    for (int k = 0; k < 500; ++k) {
      std::error_code ec;
      if (std::filesystem::read_symlink(link, ec).filename() == program.filename()) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  // SIGKILL cannot be caught, and waitpid reaps the child so no zombie remains.
  ~StandInShell() {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }

 private:
  pid_t pid_ = -1;
};

class DesktopPosixTest : public cvca::testing_support::LoggingTest {
 protected:
  DesktopPosixTest() {
    // The copy runs under shellName_, the name the desktop is built to look for. Opening the
    // directory to all lets a shell switched to kNobody execute it.
    std::filesystem::copy_file("/bin/sleep", dir_.path() / shellName_);
    std::filesystem::permissions(dir_.path(), std::filesystem::perms::all);
  }

  // Waits for a file the started program writes.
  static std::string WaitForFile(const std::filesystem::path& path) {
    // Both tests' programs write two lines, so the file counts as complete only when it ends in a
    // newline and holds at least two. After 500 tries of 10 ms, about 5 s, whatever is there is
    // returned and the comparison shows the difference.
    for (int k = 0; k < 500; ++k) {
      std::string bytes = ReadFileBytes(path);
      if (!bytes.empty() && bytes.back() == '\n' && std::count(bytes.begin(), bytes.end(), '\n') >= 2) return bytes;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return ReadFileBytes(path);
  }

  std::filesystem::path MakeWorkDir(const std::string& name) {
    const auto work = dir_.path() / name;
    std::filesystem::create_directory(work);
    std::filesystem::permissions(work, std::filesystem::perms::all);
    return work;
  }

  // The process id in the name keeps shells of other test processes running at the same time from
  // being taken for this one.
  const std::string shellName_ = "cvca-shell-" + std::to_string(getpid());
  // Members are initialised in declaration order, so this is built after shellName_ has its value.
  // useDesktop_ then makes this desktop the one caExecute uses for the fixture's lifetime.
  std::unique_ptr<cvca::platform::Desktop> desktop_ = cvca::platform::posix::MakeDesktop(shellName_);
  ScopedOverride<cvca::platform::Desktop> useDesktop_{*desktop_};
};

TEST_F(DesktopPosixTest, ProgramRunsAsTheShellOwnerInTheWorkingDirectory) {
  const bool root = geteuid() == 0;
  // As root, the user's shell is switched to kNobody, so the program must report that id.
  // Otherwise both run as the test's own user.
  const uid_t owner = root ? kNobody : geteuid();
  // As root, a shell of a system account (the display manager's) runs first;
  // the user's shell is the one whose owner the program runs as.
  std::optional<StandInShell> systemShell;
  // This shell keeps the test's root account and starts first. The program must still take the
  // owner of the later, switched shell.
  if (root) systemShell.emplace(dir_.path() / shellName_, std::nullopt);
  StandInShell shell(dir_.path() / shellName_, root ? std::optional<uid_t>(kNobody) : std::nullopt);
  // A name with non-ASCII bytes and a space checks that the working directory reaches the program
  // unchanged and unsplit.
  const auto work = MakeWorkDir("w\xc3\xb6rk dir");
  // caExecute returns 1 once the program is started and 0 when nothing starts, as the later tests
  // show.
  EXPECT_EQ(caExecute("/bin/sh", "sh -c \"pwd > out.txt; id -u >> out.txt\"", work.c_str()), 1);
  EXPECT_EQ(WaitForFile(work / "out.txt"), work.string() + "\n" + std::to_string(owner) + "\n");
  EXPECT_EQ(Messages(), Strings{"RunAsDesktopUserEntering"});
}

TEST_F(DesktopPosixTest, AbsentProgramIsTakenFromTheCommandLine) {
  StandInShell shell(dir_.path() / shellName_, std::nullopt);
  const auto work = MakeWorkDir("work");
  // The program is null, so sh, the first token of the line, is taken as the program. The
  // backslash-escaped quotes must arrive inside one argument, which gives the first line, quoted
  // arg.
  const std::u16string line = u"sh -c \"echo \\\"quoted arg\\\" > out.txt; echo done >> out.txt\"";
  // The wide export takes UTF-16, so the path is converted and both strings are passed as
  // ExportChar.
  const std::u16string dir = cvca::Utf8ToUtf16(work.string());
  EXPECT_EQ(caExecuteW(nullptr, reinterpret_cast<const cvca::ExportChar*>(line.c_str()),
                       reinterpret_cast<const cvca::ExportChar*>(dir.c_str())),
            1);
  EXPECT_EQ(WaitForFile(work / "out.txt"), "quoted arg\ndone\n");
}

TEST_F(DesktopPosixTest, MissingProgramOrDirectoryLogsBothLines) {
  StandInShell shell(dir_.path() / shellName_, std::nullopt);
  struct Case {
    std::string program, directory;
    std::string firstLine;
  };
  // Only the start of the first line is compared, up to the code, so text after it may vary. A
  // missing program and a missing directory are told apart by their codes.
  const Case cases[] = {
      {(dir_.path() / "no-such-program").string(), dir_.path().string(),
       "ERROR: RunAsDesktopUser: failed to createprocesswithtoken : 2"},
      {"/bin/true", (dir_.path() / "no-such-dir").string(),
       "ERROR: RunAsDesktopUser: failed to createprocesswithtoken : 267"},
  };
  for (const auto& c : cases) {
    // Each case starts a fresh log, so Messages() holds only that case's three lines.
    std::filesystem::remove(dir_.path() / InstallLog::kFileName);
    InstallLog::ResetForTesting();
    InstallLog::Open();
    EXPECT_EQ(caExecute(c.program.c_str(), nullptr, c.directory.c_str()), 0);
    const Strings lines = Messages();
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[1].substr(0, c.firstLine.size()), c.firstLine);
    EXPECT_EQ(lines[2], "ERROR: RunAsDesktopUser: CreateProcessWithTokenW failed");
  }
}

TEST_F(DesktopPosixTest, WithoutAShellNothingStarts) {
  const auto work = MakeWorkDir("work");
  EXPECT_EQ(caExecute("/bin/sh", "sh -c \"echo x > out.txt\"", work.c_str()), 0);
  const Strings lines = Messages();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[1].substr(0, 53), "ERROR: RunAsDesktopUser: No desktop shell is present.");
  // Gives a wrongly started program 100 ms to write, so an absent file means nothing ran.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_FALSE(std::filesystem::exists(work / "out.txt"));
}

TEST(SplitCommandLine, WindowsRules) {
  using cvca::platform::posix::SplitCommandLine;
  const std::pair<std::string, Strings> cases[] = {
      {"a b  c", {"a", "b", "c"}},
      {"\"a b\" c", {"a b", "c"}},
      {"a\\\\b \\\"c", {"a\\\\b", "\"c"}},
      {"\"a\\\\\" b", {"a\\", "b"}},
      {"\"\" x", {"", "x"}},
      {"\"say \"\"hi\"\"\"", {"say \"hi\""}},
      {"  ", {}},
      {"a\"b c\"d", {"ab cd"}},
  };
  for (const auto& [line, args] : cases) EXPECT_EQ(SplitCommandLine(line), args) << line;
}

}  // namespace
