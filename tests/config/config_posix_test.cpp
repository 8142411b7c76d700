// The POSIX backends of the lock and the access list, and several real
// processes sharing one local.xml through the store.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "config/config.h"
#include "config/global_lock.h"
#include "fakes/fake_platform.h"
#include "fakes/temp_dir.h"
#include "frame/unicode.h"
#include "platform/errors.h"
#include "platform/global_lock.h"
#include "platform/config_security.h"
#include "xml/xml.h"

namespace {

using ::testing::HasSubstr;
using cvca::config::ConfigGlobalLock;
using cvca::platform::GlobalLock;

std::string UniqueLockName() {
  static int counter = 0;
  return "Global\\cvca-test-" + std::to_string(::getpid()) + "-" + std::to_string(++counter);
}

// Where the POSIX backend is expected to keep the file for a lock name: the prefix is stripped and
// .lock appended, in /run/lock when that directory exists, else in /tmp. Tests stat the file here
// and the fixture deletes it, so this must match the backend.
std::filesystem::path LockFileOf(const std::string& name) {
  const std::string base = name.substr(std::string("Global\\").size());
  const std::filesystem::path directory = std::filesystem::is_directory("/run/lock") ? "/run/lock" : "/tmp";
  return directory / (base + ".lock");
}

// A helper process with its standard output on a pipe.
struct Child {
  pid_t pid = -1;
  int out = -1;

  // Forks and execs args[0] with args as argv; the child's standard output feeds a pipe whose read
  // end the parent keeps in out.
  static Child Start(const std::vector<std::string>& args) {
    int pipeEnds[2];
    EXPECT_EQ(::pipe(pipeEnds), 0);
    Child child;
    child.pid = ::fork();
    // In the child, stdout is pointed at the pipe and both original ends are dropped before exec;
    // _exit(127) runs only when execv fails, and it skips the parent's atexit handlers and gtest
    // state.
    if (child.pid == 0) {
      ::dup2(pipeEnds[1], 1);
      ::close(pipeEnds[0]);
      ::close(pipeEnds[1]);
      std::vector<char*> argv;
      // execv takes non-const char pointers; the strings in args stay alive until exec replaces
      // the process image.
      for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
      argv.push_back(nullptr);
      ::execv(argv[0], argv.data());
      ::_exit(127);
    }
    ::close(pipeEnds[1]);
    // The parent closed its write end just before, so ReadLine sees end of file once the child
    // exits instead of blocking for ever.
    child.out = pipeEnds[0];
    return child;
  }
  // Reads one byte at a time up to a newline, which is dropped; end of file or a read error ends
  // the line early, so a child that died yields what it wrote so far, possibly nothing.
  std::string ReadLine() const {
    std::string line;
    char c = 0;
    while (::read(out, &c, 1) == 1 && c != '\n') line.push_back(c);
    return line;
  }
  // The exit code, or -1 when killed by a signal.
  int Wait() {
    // Waits for the exit before closing the pipe; WIFEXITED is false for a child killed by a
    // signal, which the kill tests expect as -1.
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (out >= 0) ::close(out);
    out = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
};

class PosixLockTest : public ::testing::Test {
 protected:
  // Removes the lock file of every name the test made, ignoring errors, so reruns start without
  // stale files.
  ~PosixLockTest() override {
    std::error_code ignored;
    for (const auto& name : names_) std::filesystem::remove(LockFileOf(name), ignored);
  }
  std::string NewName() {
    names_.push_back(UniqueLockName());
    return names_.back();
  }
  std::vector<std::string> names_;
  // The default GlobalLock rather than a fake: these tests exercise the POSIX backend itself.
  GlobalLock& lock_ = cvca::platform::Seam<GlobalLock>::Default();
};

TEST_F(PosixLockTest, BinaryLockSharedByAllLocalUsers) {
  const std::string name = NewName();
  const auto wide = cvca::Utf8ToUtf16(name);
  // Opening without the create flag must fail, with the file-not-found error, while no lock of
  // that name exists.
  EXPECT_EQ(lock_.CreateOrOpen(wide, u"", false), 0u) << "not there yet and may not create it";
  EXPECT_EQ(cvca::platform::GetErrors().GetLastError(), cvca::platform::win_error::kFileNotFound);

  // A restrictive umask of 077 shows that the 0666 mode checked below is set explicitly and not
  // inherited from the umask; the old mask is restored right after.
  const auto mask = ::umask(077);
  const GlobalLock::Handle handle = lock_.CreateOrOpen(wide, u"", true);
  ::umask(mask);
  ASSERT_NE(handle, 0u);
  struct stat st {};
  ASSERT_EQ(::stat(LockFileOf(name).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0666u) << "every local user may take it";

  // A zero timeout polls: the first Wait takes the lock and the second fails even on the same
  // handle, so takes are not counted recursively.
  EXPECT_EQ(lock_.Wait(handle, 0), GlobalLock::kWaitTaken);
  EXPECT_EQ(lock_.Wait(handle, 0), GlobalLock::kWaitTimeout) << "a binary lock, also within the process";
  const GlobalLock::Handle second = lock_.CreateOrOpen(wide, u"", false);
  ASSERT_NE(second, 0u);
  EXPECT_EQ(lock_.Wait(second, 0), GlobalLock::kWaitTimeout) << "another opener waits";
  EXPECT_TRUE(lock_.Signal(handle));
  EXPECT_EQ(lock_.Wait(second, 0), GlobalLock::kWaitTaken);
  EXPECT_TRUE(lock_.Signal(second));
  // Handle 0, the value CreateOrOpen returns on failure, makes Wait report kWaitFailed.
  EXPECT_EQ(lock_.Wait(0, 0), GlobalLock::kWaitFailed);
  lock_.Close(second);
  lock_.Close(handle);
}

// A helper process takes the lock and prints held; this process then writes with a fake clock, so
// the whole retry window passes without real waiting.
TEST_F(PosixLockTest, AnotherProcessHoldingTheLockMakesWritesGiveUpAfterTheRetryWindow) {
  const std::string name = NewName();
  cvca::fakes::TempDir dir;
  const auto install = dir.path() / "Corvane" / "Shield";
  std::filesystem::create_directories(install);
  std::filesystem::copy_file(std::string(CVCA_DEMO_TREE) + "/Corvane/Shield/global.xml", install / "global.xml");
  std::filesystem::copy_file(std::string(CVCA_DEMO_TREE) + "/Corvane/policy.xml", dir.path() / "Corvane" / "policy.xml");
  cvca::fakes::WriteFileBytes(dir.path() / "Corvane" / "local.xml", " <config>\n </config>\n");

  Child holder = Child::Start({CVCA_CONFIG_WRITER, install.string(), name, "hold"});
  ASSERT_EQ(holder.ReadLine(), "held");

  // In this process, with a clock that does not really sleep.
  ConfigGlobalLock::SetNameForTesting(cvca::Utf8ToUtf16(name));
  {
    cvca::fakes::FakeClock clock;
    cvca::platform::ScopedOverride<cvca::platform::Clock> useClock(clock);
    cvca::fakes::ScopedCurrentDirectory cwd(install);
    Config config;
    ASSERT_EQ(config.LoadDefault(), 1);
    EXPECT_EQ(config.AddDword("config/x", 1, 1), 0);
    // With the lock held elsewhere AddDword gives up and returns 0 after 10000 ms on the fake
    // clock, written as 100 tries of 100 ms.
    EXPECT_EQ(clock.sleptMs, 100u * 100u);

    ::kill(holder.pid, SIGKILL);
    // SIGKILL leaves the holder no chance to unlock, so the next write succeeds only because the
    // kernel dropped the dead process's lock, and it needs no sleep at all.
    EXPECT_EQ(holder.Wait(), -1);
    clock.sleptMs = 0;
    EXPECT_EQ(config.AddDword("config/x", 1, 1), 1) << "the kernel released the dead holder's lock";
    EXPECT_EQ(clock.sleptMs, 0u);
  }
  // Restores the production lock name so later tests in this process use it.
  ConfigGlobalLock::SetNameForTesting(cvca::config::kGlobalLockName);
}

TEST(PosixConfigSecurity, AuthenticatedUsersGetReadAndWriteNoMoreNoLess) {
  cvca::fakes::TempDir dir;
  const auto file = dir.path() / "local.xml";
  cvca::fakes::WriteFileBytes(file, "x");
  // Mode before and after: group and others end with exactly read and write, their execute bits
  // cleared, while the owner's bits stay, e.g. 0777 becomes 0766.
  for (const auto& [before, after] : std::vector<std::pair<mode_t, mode_t>>{{0600, 0666}, {0777, 0766}, {0640, 0666}}) {
    ASSERT_EQ(::chmod(file.c_str(), before), 0);
    EXPECT_EQ(Util::DaclSetAuthenticatedUsers(file.string()), 1);
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, after) << std::oct << before;
  }
  cvca::fakes::FakeConsole console;
  cvca::platform::ScopedOverride<cvca::platform::Console> useConsole(console);
  // A missing file returns 0; the fake console takes whatever the failure logs.
  EXPECT_EQ(Util::DaclSetAuthenticatedUsers((dir.path() / "missing.xml").string()), 0);
}

TEST(PosixConfigSecurity, ThePrivilegeFollowsTheProcesssRights) {
  // The flag is cleared first to show that IsPrivilegeEnabled sets it anew: it returns 1, yet
  // MayCreateGlobalObjects ends true only for an effective user id of 0. ResetState then restores
  // the shared static state.
  ConfigGlobalLock::SetMayCreateGlobalObjects(false);
  EXPECT_EQ(cvca::config::IsPrivilegeEnabled(), 1);
  EXPECT_EQ(ConfigGlobalLock::MayCreateGlobalObjects(), ::geteuid() == 0);
  ConfigGlobalLock::ResetState();
}

// Several processes of the agent change different keys of one local.xml at
// once, each write saved at once: every key arrives, and a reader never sees
// a torn file.
class ConfigProcesses : public PosixLockTest {
 protected:
  // Builds the install tree from the demo files, with a local.xml holding one uuid that no writer
  // touches; ExpectAllKeys checks that it survives every rewrite.
  void SetUp() override {
    install_ = dir_.path() / "Corvane" / "Shield";
    std::filesystem::create_directories(install_);
    std::filesystem::copy_file(std::string(CVCA_DEMO_TREE) + "/Corvane/Shield/global.xml", install_ / "global.xml");
    std::filesystem::copy_file(std::string(CVCA_DEMO_TREE) + "/Corvane/policy.xml",
                               dir_.path() / "Corvane" / "policy.xml");
    local_ = dir_.path() / "Corvane" / "local.xml";
    cvca::fakes::WriteFileBytes(local_, " <config>\n  <agent>\n   <uuid>U</uuid>\n  </agent>\n </config>\n");
    name_ = NewName();
    // The lock exists before the writers come, as the agent's service makes it.
    holder_ = lock_.CreateOrOpen(cvca::Utf8ToUtf16(name_), cvca::config::kGlobalLockSddl, true);
    ASSERT_NE(holder_, 0u);
  }
  // holder_ kept the lock object open for the whole test.
  void TearDown() override { lock_.Close(holder_); }

  // ExpectAllKeys looks for this writer's keys as config/writers/<who>/k0 up to k<count-1>, each
  // holding its own index.
  Child Writer(const std::string& who, int count) {
    return Child::Start({CVCA_CONFIG_WRITER, install_.string(), name_, "write", who, std::to_string(count)});
  }

  void ExpectAllKeys(const std::vector<std::string>& writers, int count) {
    CXml xml;
    ASSERT_EQ(xml.Load(cvca::Utf8ToUtf16(local_.string()).c_str(), 0), 1);
    for (const auto& who : writers) {
      for (int i = 0; i < count; ++i) {
        const std::string path = "config/writers/" + who + "/k" + std::to_string(i);
        EXPECT_EQ(xml.GetDword(path.c_str()), i) << path;
      }
    }
    char* uuid = xml.Get("config/agent/uuid");
    EXPECT_STREQ(uuid, "U");
    // The string from Get is released through the same document's Free.
    xml.Free(uuid);
  }

  cvca::fakes::TempDir dir_;
  std::filesystem::path install_;
  std::filesystem::path local_;
  std::string name_;
  GlobalLock::Handle holder_ = 0;
};

TEST_F(ConfigProcesses, NoUpdateIsLostAndNoFileIsTorn) {
  constexpr int kWriters = 4;
  constexpr int kWrites = 25;
  std::atomic<bool> done{false};
  std::atomic<int> reads{0}, torn{0};
  // Loads the file in a loop while the writers run; any failed load counts as torn, because a
  // reader must always meet a complete document, old or new.
  std::thread reader([&] {
    while (!done) {
      CXml xml;
      if (xml.Load(cvca::Utf8ToUtf16(local_.string()).c_str(), 0) != 1) ++torn;
      ++reads;
    }
  });
  std::vector<std::string> names;
  std::vector<Child> children;
  // Four writers of 25 writes each: all 100 keys must be present afterwards.
  for (int w = 0; w < kWriters; ++w) {
    names.push_back("w" + std::to_string(w));
    children.push_back(Writer(names.back(), kWrites));
  }
  for (auto& child : children) EXPECT_EQ(child.Wait(), 0) << "failed writes of one writer";
  // Set only after every writer has exited, so the reader spans the whole writing period.
  done = true;
  reader.join();
  EXPECT_EQ(torn.load(), 0) << "of " << reads.load() << " readings";
  ExpectAllKeys(names, kWrites);
}

TEST_F(ConfigProcesses, AHolderKilledWhileHoldingTheLockBlocksOthersOnlyUntilItDies) {
  Child holder = Child::Start({CVCA_CONFIG_WRITER, install_.string(), name_, "hold"});
  ASSERT_EQ(holder.ReadLine(), "held");
  // Timing starts before the writers, and the holder is killed after one second; both writers must
  // finish within 10 seconds, the span of the retry window, so they waited for the dead holder's
  // lock instead of giving up.
  const auto start = std::chrono::steady_clock::now();
  Child a = Writer("a", 5);
  Child b = Writer("b", 5);
  std::this_thread::sleep_for(std::chrono::seconds(1));
  ::kill(holder.pid, SIGKILL);
  EXPECT_EQ(holder.Wait(), -1);
  EXPECT_EQ(a.Wait(), 0);
  EXPECT_EQ(b.Wait(), 0);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10)) << "inside the retry window";
  ExpectAllKeys({"a", "b"}, 5);
}

}  // namespace
