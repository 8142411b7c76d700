// caProcessStop against real processes: helper copies of a small program
// under chosen names, stopped by name while others keep running.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <functional>
#include <optional>

#include "base/utf.h"
#include "fakes/child_process.h"
#include "fakes/log_fixture.h"
#include "fakes/wait_until.h"
#include "frame/exports.h"
#include "platform/processes.h"
#include "system/process_stop.h"

namespace {

using Strings = std::vector<std::string>;
using cvca::fakes::ChildProcess;

// Whether the process runs the program of that file name (its exe link shows it).
bool RunsProgram(pid_t pid, const std::string& name) {
  std::error_code ec;
  return std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec).filename() == name;
}

// A started helper; killed and reaped at scope exit if still there.
class Helper {
 public:
  explicit Helper(const std::filesystem::path& program)
      : child_(ChildProcess::Fork([&] {
          execl(program.c_str(), program.filename().c_str(), "300", static_cast<char*>(nullptr));
          return 127;
        })) {}
  pid_t pid() const { return child_.pid(); }
  // True when the helper ends by SIGKILL (within the wait bound).
  bool Killed() {
    std::optional<int> status;
    cvca::fakes::WaitUntil([&] { return (status = child_.TryWait()).has_value(); });
    return status && WIFSIGNALED(*status) && WTERMSIG(*status) == SIGKILL;
  }
  bool Running() { return child_.Running(); }

 private:
  ChildProcess child_;
};

class ProcessesPosixTest : public cvca::fakes::LoggingTest {
 protected:
  // A copy of sleep(1) under the given file name.
  std::filesystem::path Program(const std::string& name) {
    const auto path = dir_.path() / name;
    std::filesystem::copy_file("/bin/sleep", path);
    return path;
  }
  // Waits until the helper has executed its program (its exe link shows it).
  static bool Executed(const Helper& helper, const std::string& name) {
    return cvca::fakes::WaitUntil([&] { return RunsProgram(helper.pid(), name); });
  }
  // Long unique names: the kernel's command name keeps only 15 characters.
  std::string unique_ = "cvca-stop-helper-" + std::to_string(getpid());
};

TEST_F(ProcessesPosixTest, SnapshotListsExecutableFileNamesNotCommandNames) {
  const auto program = Program(unique_ + ".exe");
  Helper helper(program);
  ASSERT_TRUE(Executed(helper, program.filename()));
  const auto snapshot = cvca::platform::GetProcessTable().Snapshot();
  ASSERT_TRUE(snapshot);
  bool found = false;
  for (const auto& entry : *snapshot) {
    if (entry.id == static_cast<std::uint32_t>(helper.pid())) {
      EXPECT_EQ(entry.exeFile, unique_ + ".exe");
      found = true;
    }
  }
  EXPECT_TRUE(found);
  EXPECT_EQ(cvca::platform::GetProcessTable().CurrentProcessId(), static_cast<std::uint32_t>(getpid()));
}

TEST_F(ProcessesPosixTest, StopsEveryHelperOfTheNameAndNoOther) {
  const std::string name = unique_ + ".exe";
  const auto target = Program(name);
  const auto other = Program(unique_ + "-other.exe");
  Helper first(target), second(target), bystander(other);
  // The 15-character command name of the targets: must not match.
  const std::string commandName = name.substr(0, 15);
  for (const Helper* h : {&first, &second}) ASSERT_TRUE(Executed(*h, name));
  ASSERT_TRUE(Executed(bystander, other.filename()));

  cvca::system::ProcessStop(cvca::Utf8ToUtf16(commandName).c_str());
  EXPECT_TRUE(first.Running());

  std::string upper = name;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  const std::u16string wide = cvca::Utf8ToUtf16(upper);
  EXPECT_EQ(caProcessStop(reinterpret_cast<const cvca::ExportChar*>(wide.c_str())), 0);

  EXPECT_TRUE(first.Killed());
  EXPECT_TRUE(second.Killed());
  EXPECT_TRUE(bystander.Running());
  const Strings lines = Messages();
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "caProcessStop: Found " + name + "\r"), 2);
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "caProcessStop: process terminated\r"), 2);
}

// The listed process runs another program by the time it is opened (it
// replaced its image under the same id, as a new process given the id
// would): it is left running.
TEST_F(ProcessesPosixTest, AnIdRunningAnotherProgramWhenOpenedIsLeftRunning) {
  const std::string targetName = unique_ + "-target";
  const auto target = dir_.path() / targetName;
  std::filesystem::copy_file("/bin/sh", target);
  const auto other = Program(unique_ + "-other");
  int go[2];
  ASSERT_EQ(::pipe(go), 0);
  const std::string script = "read x; exec " + other.string() + " 300";
  ChildProcess child = ChildProcess::Fork([&] {
    ::dup2(go[0], 0);
    ::close(go[0]);
    ::close(go[1]);
    ::execl(target.c_str(), targetName.c_str(), "-c", script.c_str(), static_cast<char*>(nullptr));
    return 127;
  });
  const pid_t pid = child.pid();
  ::close(go[0]);
  const auto runs = [pid](const std::string& name) { return RunsProgram(pid, name); };
  ASSERT_TRUE(cvca::fakes::WaitUntil([&] { return runs(targetName); }));

  // The real table, with the change made right after the snapshot.
  class ChangeAfterSnapshot final : public cvca::platform::ProcessTable {
   public:
    explicit ChangeAfterSnapshot(std::function<void()> change) : change_(std::move(change)) {}
    std::optional<std::vector<cvca::platform::ProcessEntry>> Snapshot() override {
      auto snapshot = real_.Snapshot();
      change_();
      return snapshot;
    }
    std::uint32_t CurrentProcessId() override { return real_.CurrentProcessId(); }
    std::unique_ptr<cvca::platform::ProcessObject> OpenForTermination(std::uint32_t id) override {
      return real_.OpenForTermination(id);
    }

   private:
    cvca::platform::ProcessTable& real_ = cvca::platform::Seam<cvca::platform::ProcessTable>::Default();
    std::function<void()> change_;
  } table([&] {
    EXPECT_EQ(::write(go[1], "\n", 1), 1);
    EXPECT_TRUE(cvca::fakes::WaitUntil([&] { return runs(other.filename().string()); }));
  });
  {
    cvca::platform::ScopedOverride<cvca::platform::ProcessTable> useTable(table);
    cvca::system::ProcessStop(cvca::Utf8ToUtf16(targetName).c_str());
  }
  ::close(go[1]);
  EXPECT_TRUE(child.Running()) << "still running";
  EXPECT_TRUE(runs(other.filename().string()));
  child.Kill();
  child.Wait();
  // (Without root, the privilege lines come between.)
  const Strings lines = Messages();
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "caProcessStop: Found " + targetName + "\r"), 1);
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "ERROR: caProcessStop: OpenProcess failed\r : 87"), 1);
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "caProcessStop: process terminated\r"), 0);
}

TEST_F(ProcessesPosixTest, OpeningAProcessThatIsGoneFails) {
  const auto program = Program(unique_ + "-gone");
  pid_t pid = 0;
  {
    Helper helper(program);
    pid = helper.pid();
  }  // killed and reaped
  EXPECT_EQ(cvca::platform::GetProcessTable().OpenForTermination(static_cast<std::uint32_t>(pid)), nullptr);
  EXPECT_EQ(errors_.lastError, 87u) << "a process that is gone reads as a bad process id";
}

}  // namespace
