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

#include "base/utf.h"
#include "build_key.h"
#include "config/config.h"
#include "config/dacl.h"
#include "config/global_lock.h"
#include "fakes/child_process.h"
#include "fakes/fake_platform.h"
#include "fakes/other_user.h"
#include "fakes/run_process.h"
#include "fakes/temp_dir.h"
#include "frame/exports.h"
#include "frame/install_log.h"
#include "platform/config_security.h"
#include "platform/errors.h"
#include "platform/machine_lock.h"
#include "platform/posix/machine_lock_posix.h"
#include "xml/xml.h"

namespace {

using ::testing::HasSubstr;
using ::testing::Not;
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
    bool makerMovesItAside;  // one that may make the lock does (the next test)
  };
  const Case cases[] = {
      {"the folder is another user's link to a folder of root's",
       [&] { ASSERT_EQ(AsOtherUser([&] { return ::symlink(victimFolder.c_str(), folder_.c_str()); }), 0); }, true},
      {"the folder is another user's, with a link to a root-only file in it", [&] {
         ASSERT_EQ(AsOtherUser([&] {
                     return ::mkdir(folder_.c_str(), 0755) | ::symlink(victim.c_str(), file.c_str());
                   }),
                   0);
       }, true},
      {"the folder is root's but others may write it", [&] {
         rootFolder(0777);
         ASSERT_EQ(AsOtherUser([&] { return ::symlink(victim.c_str(), file.c_str()); }), 0);
       }, true},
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
      if (mayCreate && c.makerMovesItAside) continue;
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

// What another user plants at the folder's name before root comes: root
// does not give up on the name for good. It moves the planted entry aside,
// to "corvane.<8 random letters>", where it stays as it was (never
// followed, opened or deleted), and makes its own folder; the lock file in
// it is open to every user, so the attacker too can take the lock.
TEST_F(PosixLockTest, WhatAnotherUserPlantsAtTheFoldersNameIsMovedAsideAndRootMakesItsOwn) {
  const auto other = cvca::fakes::FindOtherUser();
  if (!other) GTEST_SKIP() << cvca::fakes::OtherUserMissing();
  const std::string name = "Global\\CorvaneConfigMutex";
  const auto victim = root_.path() / "shadow";
  const auto victimFolder = root_.path() / "etc";
  const auto dangling = root_.path() / "made-by-root";
  struct Case {
    const char* what;
    const char* script;  // as the other user: $1 the folder's name, $2 a root-only file, $3 a folder of root's, $4 nothing
    mode_t type;
  };
  const Case cases[] = {
      {"a folder of theirs", "mkdir -m 700 \"$1\" && echo mine > \"$1/note\"", S_IFDIR},
      {"a folder of theirs holding a link to a root-only file as the lock file",
       "mkdir \"$1\" && ln -s \"$2\" \"$1/CorvaneConfigMutex.lock\"", S_IFDIR},
      {"a folder of theirs that everybody may write", "mkdir -m 777 \"$1\"", S_IFDIR},
      {"a link to a folder of root's", "ln -s \"$3\" \"$1\"", S_IFLNK},
      {"a link to where root would make a file", "ln -s \"$4\" \"$1\"", S_IFLNK},
      {"a file", "echo mine > \"$1\"", S_IFREG},
      {"a FIFO", "mkfifo \"$1\"", S_IFIFO},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove_all(parent_);
    std::filesystem::remove_all(victimFolder);
    std::filesystem::create_directory(parent_);
    ASSERT_EQ(::chmod(parent_.c_str(), 01777), 0);
    std::filesystem::create_directory(victimFolder);
    cvca::fakes::WriteFileBytes(victim, "root:secret\n");
    ASSERT_EQ(::chmod(victim.c_str(), 0600), 0);
    const auto planted = cvca::fakes::RunProcess(
        other->Command({"/bin/sh", "-c", c.script, "sh", folder_.string(), victim.string(), victimFolder.string(),
                        dangling.string()}),
        root_.path());
    ASSERT_EQ(planted.exitCode, 0) << planted.err;
    struct stat before {};
    ASSERT_EQ(::lstat(folder_.c_str(), &before), 0);
    ASSERT_EQ(before.st_uid, other->uid);
    const std::string linkTarget = S_ISLNK(before.st_mode) ? std::filesystem::read_symlink(folder_).string() : "";

    EXPECT_EQ(lock_.CreateOrOpen(cvca::Utf8ToUtf16(name), u"", false), 0u) << "only a maker moves it aside";
    const GlobalLock::Handle handle = lock_.CreateOrOpen(cvca::Utf8ToUtf16(name), u"", true);
    ASSERT_NE(handle, 0u);

    struct stat made {};
    ASSERT_EQ(::lstat(folder_.c_str(), &made), 0);
    EXPECT_TRUE(S_ISDIR(made.st_mode));
    EXPECT_EQ(made.st_uid, 0u);
    EXPECT_EQ(made.st_mode & 07777, 0755u);
    struct stat file {};
    ASSERT_EQ(::lstat((folder_ / "CorvaneConfigMutex.lock").c_str(), &file), 0);
    EXPECT_TRUE(S_ISREG(file.st_mode));
    EXPECT_EQ(file.st_mode & 07777, 0666u);

    // The planted entry, untouched, under its new name.
    std::vector<std::string> others;
    for (const auto& entry : std::filesystem::directory_iterator(parent_)) {
      if (entry.path() != folder_) others.push_back(entry.path().filename().string());
    }
    ASSERT_EQ(others.size(), 1u);
    EXPECT_EQ(others[0].size(), std::string("corvane.").size() + 8) << others[0];
    EXPECT_EQ(others[0].rfind("corvane.", 0), 0u) << others[0];
    const auto aside = parent_ / others[0];
    struct stat moved {};
    ASSERT_EQ(::lstat(aside.c_str(), &moved), 0);
    EXPECT_EQ(moved.st_ino, before.st_ino);
    EXPECT_EQ(moved.st_mode, before.st_mode);
    EXPECT_EQ(moved.st_uid, other->uid);
    if (S_ISLNK(before.st_mode)) {
      EXPECT_EQ(std::filesystem::read_symlink(aside).string(), linkTarget);
    }
    if (std::string(c.what) == "a folder of theirs") {
      EXPECT_EQ(cvca::fakes::ReadFileBytes(aside / "note"), "mine\n");
    }

    // Nothing was followed.
    EXPECT_EQ(ModeOf(victim), 0600u);
    EXPECT_EQ(cvca::fakes::ReadFileBytes(victim), "root:secret\n");
    EXPECT_TRUE(std::filesystem::is_empty(victimFolder));
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(dangling)));

    // The lock is the one lock of every user: the attacker takes it, root waits.
    ChildProcess holder = ChildProcess::Exec(
        other->Command({CVCA_CONFIG_WRITER, root_.path().string(), folder_.string(), name, "hold"}), true);
    EXPECT_EQ(holder.ReadLine(), "held");
    EXPECT_EQ(lock_.Wait(handle, 0), GlobalLock::kWaitTimeout);
    holder.Kill();
    holder.Wait();
    EXPECT_EQ(lock_.Wait(handle, 0), GlobalLock::kWaitTaken);
    EXPECT_TRUE(lock_.Signal(handle));
    lock_.Close(handle);
  }
}

// Moving aside races with the attacker, who keeps planting and removing
// entries at the name, and with other makers: every maker ends with the
// same lock file (one of them takes the lock, the others wait), and no
// planted link is ever followed.
TEST_F(PosixLockTest, MakersRacingEachOtherAndAPlantingUserShareOneLock) {
  const auto other = cvca::fakes::FindOtherUser();
  if (!other) GTEST_SKIP() << cvca::fakes::OtherUserMissing();
  const std::string name = "Global\\CorvaneConfigMutex";
  const auto victim = root_.path() / "shadow";
  cvca::fakes::WriteFileBytes(victim, "root:secret\n");
  ASSERT_EQ(::chmod(victim.c_str(), 0600), 0);
  constexpr int kRounds = 5;
  constexpr int kMakers = 4;
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE(round);
    std::filesystem::remove_all(parent_);
    std::filesystem::create_directory(parent_);
    ASSERT_EQ(::chmod(parent_.c_str(), 01777), 0);
    // Plants a folder with a link in it, then keeps swapping links and folders at the name.
    ChildProcess planter = ChildProcess::Exec(other->Command(
        {"/bin/sh", "-c",
         "mkdir \"$1\" && ln -s \"$2\" \"$1/CorvaneConfigMutex.lock\" && echo planted && "
         "while :; do ln -s \"$2\" \"$1.l\" 2>/dev/null; mv -T \"$1.l\" \"$1\" 2>/dev/null; rm -f \"$1\" 2>/dev/null; "
         "mkdir \"$1\" 2>/dev/null; rmdir \"$1\" 2>/dev/null; done",
         "sh", folder_.string(), victim.string()}),
        true);
    ASSERT_EQ(planter.ReadLine(), "planted");
    // Each maker makes the lock while the attacker plants, and then, once
    // the test says go, tries to take it once: exactly one may succeed. The
    // one that took it holds it until the test lets it go.
    int go[2], release[2];
    ASSERT_EQ(::pipe(go), 0);
    ASSERT_EQ(::pipe(release), 0);
    std::vector<ChildProcess> makers;
    for (int k = 0; k < kMakers; ++k) {
      makers.push_back(ChildProcess::Fork([&] {
        ::close(go[1]);
        ::close(release[1]);
        const auto lock = cvca::platform::posix::MakeGlobalLock(folder_.string());
        GlobalLock::Handle handle = 0;
        for (int tries = 0; tries < 50 && handle == 0; ++tries) {
          handle = lock->CreateOrOpen(cvca::Utf8ToUtf16(name), u"", true);
        }
        if (handle == 0) return 3;
        char byte = 0;
        if (::read(go[0], &byte, 1) != 0) return 4;  // the end of the pipe is the signal
        const std::uint32_t result = lock->Wait(handle, 0);
        if (result != GlobalLock::kWaitTaken) return result == GlobalLock::kWaitTimeout ? 11 : 12;
        if (::read(release[0], &byte, 1) != 0) return 4;
        return 10;
      }));
    }
    ::close(go[0]);
    ::close(release[0]);
    ::usleep(300 * 1000);
    planter.Kill();
    planter.Wait();
    ::close(go[1]);
    // The makers that did not get the lock end by themselves.
    std::vector<int> codes(kMakers, -100);
    for (int waitedMs = 0; waitedMs < 30000; waitedMs += 10) {
      int ended = 0;
      for (int k = 0; k < kMakers; ++k) {
        if (codes[k] == -100) {
          if (const auto status = makers[k].TryWait()) codes[k] = WIFEXITED(*status) ? WEXITSTATUS(*status) : -1;
        }
        if (codes[k] != -100) ++ended;
      }
      if (ended >= kMakers - 1) break;
      ::usleep(10 * 1000);
    }
    ::close(release[1]);
    int taken = 0, waited = 0;
    for (int k = 0; k < kMakers; ++k) {
      if (codes[k] == -100) codes[k] = makers[k].Wait();
      if (codes[k] == 10) ++taken;
      if (codes[k] == 11) ++waited;
    }
    EXPECT_EQ(taken, 1);
    EXPECT_EQ(waited, kMakers - 1);
    EXPECT_EQ(ModeOf(victim), 0600u);
    EXPECT_EQ(cvca::fakes::ReadFileBytes(victim), "root:secret\n");
    struct stat made {};
    ASSERT_EQ(::lstat(folder_.c_str(), &made), 0);
    EXPECT_TRUE(S_ISDIR(made.st_mode));
    EXPECT_EQ(made.st_uid, 0u);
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

// The attack on the machine's own lock folder, end to end through the
// engine stand-in: another user makes /run/lock/corvane before root, then
// the installer stores its choices. It runs in a mount namespace of its own
// with a fresh /run/lock, so that no other process here (another test, the
// lock of a real agent) sees the planted folder.
TEST(PosixDefaultLock, AFolderAnotherUserMadeInTheSystemsLockDirectoryIsMovedAsideAndTheInstallStores) {
  const auto other = cvca::fakes::FindOtherUser();
  if (!other) GTEST_SKIP() << cvca::fakes::OtherUserMissing();
  if (!std::filesystem::is_directory("/run/lock")) GTEST_SKIP() << "no /run/lock on this machine";
  cvca::fakes::TempDir dir;
  if (cvca::fakes::RunProcess({"/usr/bin/unshare", "--mount", "--propagation", "private", "/bin/true"}, dir.path())
          .exitCode != 0) {
    GTEST_SKIP() << "no mount namespaces here";
  }
  ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
  const auto install = dir.path() / "Corvane" / "Shield";
  std::filesystem::create_directories(install);
  std::filesystem::copy_file(std::string(CVCA_DEMO_TREE) + "/Corvane/Shield/global.xml", install / "global.xml");
  std::filesystem::copy_file(std::string(CVCA_DEMO_TREE) + "/Corvane/policy.xml", dir.path() / "Corvane" / "policy.xml");
  cvca::fakes::WriteFileBytes(dir.path() / "Corvane" / "local.xml", " <config>\n </config>\n");

  std::vector<std::string> argv = {
      "/usr/bin/unshare", "--mount", "--propagation", "private", "/bin/sh", "-c",
      "mount -t tmpfs -o mode=1777 cvca-test /run/lock || exit 90\n"
      "runner=$1 install=$2; shift 2\n"
      "\"$@\" || exit 91\n"  // the other user plants the folder
      "\"$runner\" caSetConfigW \"$install\" --null 0 6f1c2a9e-3b4d-4e5f-8a7b-9c0d1e2f3a4b || exit 92\n"
      "stat -c 'folder %u %a %F' /run/lock/corvane /run/lock/corvane/CorvaneConfigMutex.lock\n"
      "for f in /run/lock/corvane.*; do stat -c 'aside %U %a %F' \"$f\"; done\n",
      "sh", CVCA_RUNNER_PROGRAM, install.string()};
  for (const auto& word : other->Command({"/bin/mkdir", "-m", "700", "/run/lock/corvane"})) argv.push_back(word);
  const auto run = cvca::fakes::RunProcess(argv, dir.path());
  ASSERT_EQ(run.exitCode, 0) << run.out << run.err;
  EXPECT_THAT(run.out, HasSubstr("result: 0"));
  EXPECT_THAT(run.out, HasSubstr("folder 0 755 directory\n"));
  EXPECT_THAT(run.out, HasSubstr("folder 0 666 regular empty file\n"));
  EXPECT_THAT(run.out, HasSubstr("aside cvca-other 700 directory\n")) << "the planted folder, kept for its owner";
  EXPECT_THAT(run.out, Not(HasSubstr("unable to init global lock")));
  // The documents are signed with the DEMO key: only a build that trusts it loads them and stores.
  if (!cvca::fakes::kBuildTrustsDemoKey) return;
  CXml xml;
  ASSERT_EQ(xml.Load(cvca::Utf8ToUtf16((dir.path() / "Corvane" / "local.xml").string()).c_str(), 0), 1);
  char* affiliate = xml.Get("config/agent/affiliate/uuid");
  EXPECT_STREQ(affiliate, "6F1C2A9E-3B4D-4E5F-8A7B-9C0D1E2F3A4B");
  xml.Free(affiliate);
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
// configuration. The linked file keeps its mode and bytes; the planted
// folder is moved aside, and the clean-up takes a lock of root's own.
TEST_F(PosixLockTest, CleanUpConfigWithAPlantedLockLinkLeavesTheTargetAndCleansUp) {
  const auto other = cvca::fakes::FindOtherUser();
  if (!other) GTEST_SKIP() << cvca::fakes::OtherUserMissing();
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
  const auto planted = cvca::fakes::RunProcess(
      other->Command({"/bin/sh", "-c", "mkdir \"$1\" && ln -s \"$2\" \"$3\"", "sh", folder_.string(),
                      victim.string(), link.string()}),
      root_.path());
  ASSERT_EQ(planted.exitCode, 0) << planted.err;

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
  EXPECT_THAT(log, Not(HasSubstr("unable to init global lock")));
  EXPECT_THAT(log, HasSubstr("caCleanUpConfig: cleaned up useremail"));
  EXPECT_EQ(ModeOf(victim), 0600u);
  EXPECT_EQ(cvca::fakes::ReadFileBytes(victim), "root:secret\n");
  EXPECT_EQ(cvca::fakes::ReadFileBytes(dir.path() / "Corvane" / "local.xml").find("a@b"), std::string::npos);
  struct stat made {};
  ASSERT_EQ(::lstat(folder_.c_str(), &made), 0);
  EXPECT_EQ(made.st_uid, 0u);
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
  // A handle that only names the file cannot change it: the file keeps its
  // rules, and as for every failed write of the new rules the result is
  // still 1 (the file itself was written before).
  ASSERT_EQ(::chmod(path.c_str(), 0600), 0);
  cvca::fakes::FakeConsole console;
  cvca::platform::ScopedOverride<cvca::platform::Console> useConsole(console);
  auto named = files.Open(path.string(), cvca::platform::OpenMode::kInspect);
  ASSERT_TRUE(named);
  EXPECT_EQ(Util::DaclSetAuthenticatedUsers(*named), 1);
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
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
