// The POSIX backends of the lock and the access list, and several real
// processes sharing one local.xml through the store.
#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "config/config.h"
#include "config/dacl.h"
#include "config/global_lock.h"
#include "fakes/child_process.h"
#include "fakes/fake_platform.h"
#include "fakes/temp_dir.h"
#include "frame/exports.h"
#include "frame/install_log.h"
#include "frame/unicode.h"
#include "platform/errors.h"
#include "platform/global_lock.h"
#include "platform/config_security.h"
#include "platform/posix/global_lock_posix.h"
#include "xml/xml.h"

namespace {

using ::testing::HasSubstr;
using cvca::config::ConfigGlobalLock;
using cvca::fakes::ChildProcess;
using cvca::platform::GlobalLock;

std::string UniqueLockName() {
  static int counter = 0;
  return "Global\\cvca-test-" + std::to_string(::getpid()) + "-" + std::to_string(++counter);
}

std::string LockFileName(const std::string& name) { return name.substr(std::string("Global\\").size()) + ".lock"; }

constexpr uid_t kOtherUser = 65534;  // nobody

// Runs `body` in a child process with another user's ids; its exit code,
// or -1 when it could not become that user or died.
int AsOtherUser(const std::function<int()>& body) {
  const int exitCode = ChildProcess::Fork([&] {
                         if (::setgroups(0, nullptr) != 0 || ::setgid(kOtherUser) != 0 || ::setuid(kOtherUser) != 0) {
                           return 255;
                         }
                         return body();
                       }).Wait();
  return exitCode != 255 ? exitCode : -1;
}

mode_t ModeOf(const std::filesystem::path& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// The lock over a folder in a scratch lock directory that, like the
// system's, belongs to this user and is writable by all with the sticky bit.
class PosixLockTest : public ::testing::Test {
 protected:
  PosixLockTest() {
    std::filesystem::permissions(root_.path(), std::filesystem::perms::owner_all | std::filesystem::perms::group_read |
                                                   std::filesystem::perms::group_exec |
                                                   std::filesystem::perms::others_read |
                                                   std::filesystem::perms::others_exec);
    std::filesystem::create_directory(parent_);
    ::chmod(parent_.c_str(), 01777);
  }
  std::string NewName() { return UniqueLockName(); }
  std::filesystem::path LockFileOf(const std::string& name) const { return folder_ / LockFileName(name); }

  cvca::fakes::TempDir root_;
  const std::filesystem::path parent_ = root_.path() / "lock";
  const std::filesystem::path folder_ = parent_ / "corvane";
  const std::unique_ptr<GlobalLock> impl_ = cvca::platform::posix::MakeGlobalLock(folder_.string());
  GlobalLock& lock_ = *impl_;
  cvca::platform::ScopedOverride<GlobalLock> useLock_{*impl_};
};

TEST_F(PosixLockTest, BinaryLockSharedByAllLocalUsers) {
  const std::string name = NewName();
  const auto wide = cvca::Utf8ToUtf16(name);
  EXPECT_EQ(lock_.CreateOrOpen(wide, u"", false), 0u) << "not there yet and may not create it";
  EXPECT_EQ(cvca::platform::GetErrors().GetLastError(), cvca::platform::win_error::kFileNotFound);
  EXPECT_FALSE(std::filesystem::exists(folder_));

  const auto mask = ::umask(077);
  const GlobalLock::Handle handle = lock_.CreateOrOpen(wide, u"", true);
  ::umask(mask);
  ASSERT_NE(handle, 0u);
  EXPECT_EQ(ModeOf(folder_), 0755u) << "a folder of its own that only its owner writes";
  EXPECT_EQ(ModeOf(LockFileOf(name)), 0666u) << "every local user may take it";

  EXPECT_EQ(lock_.Wait(handle, 0), GlobalLock::kWaitTaken);
  EXPECT_EQ(lock_.Wait(handle, 0), GlobalLock::kWaitTimeout) << "a binary lock, also within the process";
  const GlobalLock::Handle second = lock_.CreateOrOpen(wide, u"", false);
  ASSERT_NE(second, 0u);
  EXPECT_EQ(lock_.Wait(second, 0), GlobalLock::kWaitTimeout) << "another opener waits";
  EXPECT_TRUE(lock_.Signal(handle));
  EXPECT_EQ(lock_.Wait(second, 0), GlobalLock::kWaitTaken);
  EXPECT_TRUE(lock_.Signal(second));
  EXPECT_EQ(lock_.Wait(0, 0), GlobalLock::kWaitFailed);
  lock_.Close(second);
  lock_.Close(handle);
}

TEST_F(PosixLockTest, AnExistingLockFileKeepsItsMode) {
  const std::string name = NewName();
  std::filesystem::create_directory(folder_);
  ::chmod(folder_.c_str(), 0755);
  cvca::fakes::WriteFileBytes(LockFileOf(name), "");
  ::chmod(LockFileOf(name).c_str(), 0640);
  const GlobalLock::Handle handle = lock_.CreateOrOpen(cvca::Utf8ToUtf16(name), u"", true);
  EXPECT_NE(handle, 0u);
  EXPECT_EQ(ModeOf(LockFileOf(name)), 0640u) << "only a file this call made gets its mode";
  lock_.Close(handle);
}

TEST_F(PosixLockTest, AnotherUserOpensAndTakesTheLockButCannotMakeOne) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run a second process as another user";
  const std::string name = NewName();
  const auto wide = cvca::Utf8ToUtf16(name);
  const GlobalLock::Handle handle = lock_.CreateOrOpen(wide, u"", true);
  ASSERT_NE(handle, 0u);
  const auto tryAsOtherUser = [&](const std::string& lockName, bool mayCreate) {
    return AsOtherUser([&] {
      const auto lock = cvca::platform::posix::MakeGlobalLock(folder_.string());
      const GlobalLock::Handle own = lock->CreateOrOpen(cvca::Utf8ToUtf16(lockName), u"", mayCreate);
      if (own == 0) return 1;
      const std::uint32_t result = lock->Wait(own, 0);
      return result == GlobalLock::kWaitTaken ? 10 : result == GlobalLock::kWaitTimeout ? 11 : 12;
    });
  };
  ASSERT_EQ(lock_.Wait(handle, 0), GlobalLock::kWaitTaken);
  EXPECT_EQ(tryAsOtherUser(name, false), 11) << "held by root: the other user waits";
  EXPECT_TRUE(lock_.Signal(handle));
  EXPECT_EQ(tryAsOtherUser(name, false), 10) << "free: the other user takes it";
  EXPECT_EQ(tryAsOtherUser(NewName(), true), 1) << "only root makes lock files";
  lock_.Close(handle);
}

// What another user can plant where root makes the lock: a link instead of
// the folder or the file, a folder of their own, or a folder they may write.
// Root takes none of them, and follows none of the links.
TEST_F(PosixLockTest, PlantedFoldersAndFilesAreRefusedAndNoLinkIsFollowed) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root: the attacker is a second process of another user";
  const std::string name = "Global\\CorvaneConfigMutex";
  const std::filesystem::path victim = root_.path() / "shadow";
  const std::filesystem::path victimFolder = root_.path() / "etc";
  const std::filesystem::path dangling = root_.path() / "made-by-root";
  const std::filesystem::path file = folder_ / LockFileName(name);
  const auto rootFolder = [&](mode_t mode) {
    std::filesystem::create_directory(folder_);
    ::chmod(folder_.c_str(), mode);
  };
  struct Case {
    const char* what;
    std::function<void()> plant;
  };
  const Case cases[] = {
      {"the folder is another user's link to a folder of root's",
       [&] { ASSERT_EQ(AsOtherUser([&] { return ::symlink(victimFolder.c_str(), folder_.c_str()); }), 0); }},
      {"the folder is another user's, with a link to a root-only file in it", [&] {
         ASSERT_EQ(AsOtherUser([&] {
                     return ::mkdir(folder_.c_str(), 0755) | ::symlink(victim.c_str(), file.c_str());
                   }),
                   0);
       }},
      {"the folder is root's but others may write it", [&] {
         rootFolder(0777);
         ASSERT_EQ(AsOtherUser([&] { return ::symlink(victim.c_str(), file.c_str()); }), 0);
       }},
      {"the parent lets others rename the folder", [&] {
         rootFolder(0755);
         ::chmod(parent_.c_str(), 0777);
       }},
      {"the lock file is a link to a root-only file", [&] {
         rootFolder(0755);
         std::filesystem::create_symlink(victim, file);
       }},
      {"the lock file is a dangling link", [&] {
         rootFolder(0755);
         std::filesystem::create_symlink(dangling, file);
       }},
      {"the lock file is a hard link to a root-only file", [&] {
         rootFolder(0755);
         std::filesystem::create_hard_link(victim, file);
       }},
      {"the lock file is another user's", [&] {
         rootFolder(0755);
         cvca::fakes::WriteFileBytes(file, "");
         ASSERT_EQ(::chown(file.c_str(), kOtherUser, kOtherUser), 0);
       }},
      {"the lock file is a folder", [&] {
         rootFolder(0755);
         std::filesystem::create_directory(file);
       }},
  };
  for (const Case& c : cases) {
    std::filesystem::remove_all(parent_);
    std::filesystem::remove_all(victimFolder);
    std::filesystem::create_directory(parent_);
    ::chmod(parent_.c_str(), 01777);
    std::filesystem::create_directory(victimFolder);
    ::chmod(victimFolder.c_str(), 0755);
    cvca::fakes::WriteFileBytes(victim, "root:secret\n");
    ::chmod(victim.c_str(), 0600);
    c.plant();
    for (const bool mayCreate : {true, false}) {
      cvca::platform::GetErrors().SetLastError(0);
      EXPECT_EQ(lock_.CreateOrOpen(cvca::Utf8ToUtf16(name), u"", mayCreate), 0u) << c.what << ", " << mayCreate;
      EXPECT_EQ(cvca::platform::GetErrors().GetLastError(), cvca::platform::win_error::kAccessDenied) << c.what;
    }
    EXPECT_EQ(ModeOf(victim), 0600u) << c.what;
    EXPECT_EQ(cvca::fakes::ReadFileBytes(victim), "root:secret\n") << c.what;
    EXPECT_TRUE(std::filesystem::is_empty(victimFolder)) << c.what;
    EXPECT_FALSE(std::filesystem::exists(dangling)) << c.what;
  }
}

// The system's own lock directory: the folder of the agent's locks, and a
// planted link in it or at the place lock files used to be is not followed.
TEST(PosixDefaultLock, TheSystemsLockDirectoryRefusesAPlantedLink) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to make the lock folder";
  const std::string folder = cvca::platform::posix::DefaultLockDirectory();
  if (std::filesystem::is_directory("/run/lock")) {
    EXPECT_EQ(folder, "/run/lock/corvane");
  }
  GlobalLock& lock = cvca::platform::Seam<GlobalLock>::Default();
  cvca::fakes::TempDir dir;
  const auto victim = dir.path() / "victim";
  cvca::fakes::WriteFileBytes(victim, "secret");
  ::chmod(victim.c_str(), 0600);

  const std::string made = UniqueLockName();
  const std::string linked = UniqueLockName();
  const std::string before = UniqueLockName();
  const std::filesystem::path inFolder = std::filesystem::path(folder) / LockFileName(linked);
  const std::filesystem::path oldPlace = std::filesystem::path(folder).parent_path() / LockFileName(before);
  const GlobalLock::Handle first = lock.CreateOrOpen(cvca::Utf8ToUtf16(made), u"", true);
  ASSERT_NE(first, 0u) << "the folder is made, or is there and sound";
  lock.Close(first);
  EXPECT_EQ(ModeOf(folder) & 0777, 0755u);
  std::filesystem::create_symlink(victim, inFolder);
  std::filesystem::create_symlink(victim, oldPlace);

  EXPECT_EQ(lock.CreateOrOpen(cvca::Utf8ToUtf16(linked), u"", true), 0u);
  const GlobalLock::Handle other = lock.CreateOrOpen(cvca::Utf8ToUtf16(before), u"", true);
  EXPECT_NE(other, 0u) << "lock files live in the folder only";
  lock.Close(other);
  EXPECT_EQ(ModeOf(victim), 0600u);
  EXPECT_EQ(cvca::fakes::ReadFileBytes(victim), "secret");

  std::error_code ignored;
  for (const auto& path : {inFolder, oldPlace, std::filesystem::path(folder) / LockFileName(before),
                           std::filesystem::path(folder) / LockFileName(made)}) {
    std::filesystem::remove(path, ignored);
  }
}

TEST_F(PosixLockTest, AnotherProcessHoldingTheLockMakesWritesGiveUpAfterTheRetryWindow) {
  const std::string name = NewName();
  cvca::fakes::TempDir dir;
  const auto install = dir.path() / "Corvane" / "Shield";
  std::filesystem::create_directories(install);
  std::filesystem::copy_file(std::string(CVCA_DEMO_TREE) + "/Corvane/Shield/global.xml", install / "global.xml");
  std::filesystem::copy_file(std::string(CVCA_DEMO_TREE) + "/Corvane/policy.xml", dir.path() / "Corvane" / "policy.xml");
  cvca::fakes::WriteFileBytes(dir.path() / "Corvane" / "local.xml", " <config>\n </config>\n");

  // The lock exists before the holder comes, as the agent's service makes it.
  const GlobalLock::Handle made = lock_.CreateOrOpen(cvca::Utf8ToUtf16(name), cvca::config::kGlobalLockSddl, true);
  ASSERT_NE(made, 0u);
  ChildProcess holder = ChildProcess::Exec({CVCA_CONFIG_WRITER, install.string(), folder_.string(), name, "hold"}, true);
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
    EXPECT_EQ(clock.sleptMs, 100u * 100u);

    holder.Kill();
    EXPECT_EQ(holder.Wait(), -1);
    clock.sleptMs = 0;
    EXPECT_EQ(config.AddDword("config/x", 1, 1), 1) << "the kernel released the dead holder's lock";
    EXPECT_EQ(clock.sleptMs, 0u);
  }
  ConfigGlobalLock::SetNameForTesting(cvca::config::kGlobalLockName);
  lock_.Close(made);
}

// The attack on the uninstaller: another user makes the lock folder and
// links the lock file in it to a root-only file, then root cleans up the
// configuration. The lock cannot be taken, the linked file keeps its mode
// and bytes, and nothing is written.
TEST_F(PosixLockTest, CleanUpConfigWithAPlantedLockLinkTouchesNeitherTheTargetNorLocalXml) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root: the attacker is a second process of another user";
  cvca::fakes::TempDir dir;
  const auto install = dir.path() / "Corvane" / "Shield";
  std::filesystem::create_directories(install);
  std::filesystem::copy_file(std::string(CVCA_DEMO_TREE) + "/Corvane/Shield/global.xml", install / "global.xml");
  std::filesystem::copy_file(std::string(CVCA_DEMO_TREE) + "/Corvane/policy.xml", dir.path() / "Corvane" / "policy.xml");
  const std::string local = " <config>\n  <community>\n   <useremail>a@b</useremail>\n  </community>\n </config>\n";
  cvca::fakes::WriteFileBytes(dir.path() / "Corvane" / "local.xml", local);
  const auto victim = root_.path() / "shadow";
  cvca::fakes::WriteFileBytes(victim, "root:secret\n");
  ::chmod(victim.c_str(), 0600);
  const auto link = folder_ / "CorvaneConfigMutex.lock";
  ASSERT_EQ(AsOtherUser([&] { return ::mkdir(folder_.c_str(), 0755) | ::symlink(victim.c_str(), link.c_str()); }), 0);

  cvca::fakes::TempDir scratch;
  std::string log;
  {
    cvca::fakes::ScopedCurrentDirectory cwd(scratch.path());
    cvca::fakes::FakeClock clock;
    cvca::platform::ScopedOverride<cvca::platform::Clock> useClock(clock);
    InstallLog::ResetForTesting();
    const std::u16string wide = cvca::Utf8ToUtf16(install.string());
    EXPECT_EQ(caCleanUpConfig(reinterpret_cast<const cvca::ExportChar*>(wide.c_str())), 0);
    InstallLog::ResetForTesting();
    log = cvca::fakes::ReadFileBytes(scratch.path() / InstallLog::kFileName);
  }
  EXPECT_THAT(log, HasSubstr("Config::CreateGlobalLock unable to init global lock: 1 : 5"));
  EXPECT_THAT(log, HasSubstr("Config::TryAcquireGlobalLock : unable to get global lock: 0x0, -1"));
  EXPECT_EQ(ModeOf(victim), 0600u);
  EXPECT_EQ(cvca::fakes::ReadFileBytes(victim), "root:secret\n");
  EXPECT_EQ(cvca::fakes::ReadFileBytes(dir.path() / "Corvane" / "local.xml"), local);
}

TEST(PosixConfigSecurity, AuthenticatedUsersGetReadAndWriteNoMoreNoLess) {
  cvca::fakes::TempDir dir;
  const auto path = dir.path() / "local.xml";
  cvca::fakes::WriteFileBytes(path, "x");
  auto& files = cvca::platform::GetFileSystem();
  // Never a set-user-ID, set-group-ID or sticky bit, whatever the file had.
  for (const auto& [before, after] :
       std::vector<std::pair<mode_t, mode_t>>{{0600, 0666}, {0777, 0766}, {0640, 0666}, {04777, 0766}, {03750, 0766}}) {
    ASSERT_EQ(::chmod(path.c_str(), before), 0);
    auto file = files.Open(path.string(), cvca::platform::OpenMode::kRewrite);
    ASSERT_TRUE(file);
    EXPECT_EQ(Util::DaclSetAuthenticatedUsers(*file), 1);
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, after) << std::oct << before;
  }
  // A handle that only names the file cannot change it.
  cvca::fakes::FakeConsole console;
  cvca::platform::ScopedOverride<cvca::platform::Console> useConsole(console);
  auto named = files.Open(path.string(), cvca::platform::OpenMode::kInspect);
  ASSERT_TRUE(named);
  EXPECT_EQ(Util::DaclSetAuthenticatedUsers(*named), 0);
}

TEST(PosixConfigSecurity, ThePrivilegeFollowsTheProcesssRights) {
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
  void TearDown() override { lock_.Close(holder_); }

  ChildProcess Writer(const std::string& who, int count) {
    return ChildProcess::Exec({CVCA_CONFIG_WRITER, install_.string(), folder_.string(), name_, "write", who, std::to_string(count)}, true);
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
  std::thread reader([&] {
    while (!done) {
      CXml xml;
      if (xml.Load(cvca::Utf8ToUtf16(local_.string()).c_str(), 0) != 1) ++torn;
      ++reads;
    }
  });
  std::vector<std::string> names;
  std::vector<ChildProcess> children;
  for (int w = 0; w < kWriters; ++w) {
    names.push_back("w" + std::to_string(w));
    children.push_back(Writer(names.back(), kWrites));
  }
  for (auto& child : children) EXPECT_EQ(child.Wait(), 0) << "failed writes of one writer";
  done = true;
  reader.join();
  EXPECT_EQ(torn.load(), 0) << "of " << reads.load() << " readings";
  ExpectAllKeys(names, kWrites);
}

TEST_F(ConfigProcesses, AHolderKilledWhileHoldingTheLockBlocksOthersOnlyUntilItDies) {
  ChildProcess holder = ChildProcess::Exec({CVCA_CONFIG_WRITER, install_.string(), folder_.string(), name_, "hold"}, true);
  ASSERT_EQ(holder.ReadLine(), "held");
  const auto start = std::chrono::steady_clock::now();
  ChildProcess a = Writer("a", 5);
  ChildProcess b = Writer("b", 5);
  std::this_thread::sleep_for(std::chrono::seconds(1));
  holder.Kill();
  EXPECT_EQ(holder.Wait(), -1);
  EXPECT_EQ(a.Wait(), 0);
  EXPECT_EQ(b.Wait(), 0);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10)) << "inside the retry window";
  ExpectAllKeys({"a", "b"}, 5);
}

}  // namespace
