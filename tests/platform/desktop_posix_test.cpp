// Launching as the desktop user on POSIX: the login manager stands in
// through the seam; without one, stand-in shells (a copy of sleep(1) under a
// chosen name, or a zombie that took the name) run with chosen user ids.
#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <thread>

#include "base/utf.h"
#include "cvca/platform_config.h"
#include "fakes/child_process.h"
#include "fakes/log_fixture.h"
#include "fakes/other_user.h"
#include "fakes/run_process.h"
#include "fakes/wait_until.h"
#include "frame/exports.h"
#include "platform/errors.h"
#include "platform/posix/desktop_posix.h"
#include "platform/posix/login_sessions.h"
#include "system/desktop_launch.h"

namespace {

using cvca::fakes::ReadFileBytes;
using cvca::platform::ScopedOverride;
using cvca::platform::posix::LoginSessions;
using Strings = std::vector<std::string>;

constexpr uid_t kNobody = 65534;
constexpr char kNoShell[] = "ERROR: RunAsDesktopUser: No desktop shell is present.";

class FakeLoginSessions final : public LoginSessions {
 public:
  ActiveUser active;
  ActiveUser ActiveSeatUser() override { return active; }
};

struct Account {
  uid_t uid = 0;
  gid_t gid = 0;
  std::string name, home, shell;
};

std::optional<Account> AccountOf(const passwd* entry) {
  if (entry == nullptr) return std::nullopt;
  return Account{entry->pw_uid, entry->pw_gid, entry->pw_name, entry->pw_dir, entry->pw_shell};
}

// The account the program is started as: as root a person's account of this
// machine, else our own when it is one.
std::optional<Account> LaunchAccount() {
  if (::geteuid() != 0) {
    if (::geteuid() < 1000 || ::geteuid() == kNobody) return std::nullopt;
    return AccountOf(::getpwuid(::geteuid()));
  }
  std::optional<Account> found;
  ::setpwent();
  while (const passwd* entry = ::getpwent()) {
    if (entry->pw_uid >= 1000 && entry->pw_uid < 60000) {
      found = AccountOf(entry);
      break;
    }
  }
  ::endpwent();
  return found;
}

// The ids a stand-in shell runs with.
struct Ids {
  uid_t real, effective;
  gid_t group;
};

// A stand-in shell: a live process of the shell's executable, or a zombie
// that named itself like the shell and exited unreaped. Killed and reaped
// at scope exit.
class StandInShell {
 public:
  StandInShell(const std::filesystem::path& program, std::optional<Ids> ids, bool zombie = false) {
    const std::string name = program.filename().string();
    child_ = cvca::fakes::ChildProcess::Fork([&] {
      if (ids && (setgroups(0, nullptr) != 0 || setresgid(ids->group, ids->group, ids->group) != 0 ||
                  setresuid(ids->real, ids->effective, ids->effective) != 0)) {
        return 126;
      }
      if (zombie) {
        prctl(PR_SET_NAME, name.c_str());
        return 0;
      }
      execl(program.c_str(), name.c_str(), "300", static_cast<char*>(nullptr));
      return 127;
    });
    pid_ = child_.pid();
    ready_ = cvca::fakes::WaitUntil([&] { return Ready(zombie); });
  }
  // Whether it runs the shell's program, or has become the zombie, by now.
  bool ready() const { return ready_; }

 private:
  bool Ready(bool zombie) const {
    const std::string proc = "/proc/" + std::to_string(pid_);
    if (zombie) {
      const std::string stat = ReadFileBytes(proc + "/stat");
      const std::size_t close = stat.rfind(')');
      return close != std::string::npos && stat.compare(close, 4, ") Z ") == 0;
    }
    // Until its exec the child runs this test program; after it, the
    // program's file (through a link at the name: the link's target).
    std::error_code ec;
    const auto exe = std::filesystem::read_symlink(proc + "/exe", ec);
    if (ec || exe.empty()) return false;
    static const auto self = std::filesystem::read_symlink("/proc/self/exe");
    return exe != self;
  }
  cvca::fakes::ChildProcess child_;
  pid_t pid_ = -1;
  bool ready_ = false;
};

// Whether only root may change a folder and every folder above it: each is
// root's, no link, and neither group nor others may write it.
bool OnlyRootChanges(const std::filesystem::path& folder) {
  std::filesystem::path at = "/";
  std::filesystem::path walked;
  for (const auto& part : folder) {
    walked /= part;
    struct stat st {};
    if (::lstat(walked.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != 0 || (st.st_mode & 022) != 0) {
      return false;
    }
  }
  return true;
}

// A folder that only root may change, and so all folders above it, for the
// scope of a test: where a stand-in desktop shell must stand to count. Made
// (as root) in the first of a few such places this machine has; none when
// there is none or we are not root.
class SystemFolder {
 public:
  SystemFolder() {
    if (::geteuid() != 0) return;
    for (const char* base : {"/run", "/var/lib", "/opt", "/var/cache"}) {
      if (!OnlyRootChanges(base)) continue;
      std::string pattern = std::string(base) + "/cvca-test-XXXXXX";
      if (::mkdtemp(pattern.data()) == nullptr || ::chmod(pattern.c_str(), 0755) != 0) continue;
      path_ = pattern;
      return;
    }
  }
  ~SystemFolder() {
    std::error_code ignored;
    if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
  }
  SystemFolder(const SystemFolder&) = delete;
  SystemFolder& operator=(const SystemFolder&) = delete;

  bool made() const { return !path_.empty(); }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// A root-owned copy of a program, that only root may write.
void RootCopy(const std::filesystem::path& from, const std::filesystem::path& to) {
  std::filesystem::copy_file(from, to, std::filesystem::copy_options::overwrite_existing);
  ASSERT_EQ(::chown(to.c_str(), 0, 0), 0);
  ASSERT_EQ(::chmod(to.c_str(), 0755), 0);
}

class DesktopPosixTest : public cvca::fakes::LoggingTest {
 protected:
  DesktopPosixTest() {
    std::filesystem::permissions(dir_.path(), std::filesystem::perms::all);
    // The stand-in shell: root's copy of sleep(1) in a system folder, as a
    // desktop shell is installed.
    if (system_.made()) RootCopy("/bin/sleep", shell_);
  }

  // Waits for a file the started program writes (it renames it into place).
  static std::string WaitForFile(const std::filesystem::path& path) {
    cvca::fakes::WaitUntil([&] { return std::filesystem::exists(path); });
    return ReadFileBytes(path);
  }

  std::filesystem::path MakeWorkDir(const std::string& name) {
    const auto work = dir_.path() / name;
    std::filesystem::create_directory(work);
    std::filesystem::permissions(work, std::filesystem::perms::all);
    return work;
  }

  void RestartLog() {
    std::filesystem::remove(dir_.path() / InstallLog::kFileName);
    InstallLog::ResetForTesting();
    InstallLog::Open();
  }

  void UseLoginManagerWith(uid_t uid, std::string display = {}) {
    login_.active = {LoginSessions::Answer::kUser, uid, std::move(display)};
  }

  // Short: a zombie keeps only the 15 characters of the command name.
  const std::string shellName_ = "cvsh-" + std::to_string(getpid());
  SystemFolder system_;
  const std::filesystem::path shell_ = (system_.made() ? system_.path() : dir_.path()) / shellName_;
  FakeLoginSessions login_;
  ScopedOverride<LoginSessions> useLogin_{login_};
  std::unique_ptr<cvca::platform::Desktop> desktop_ = cvca::platform::posix::MakeDesktop(shellName_);
  ScopedOverride<cvca::platform::Desktop> useDesktop_{*desktop_};
};

std::set<std::string> Words(const std::string& line) {
  std::istringstream in(line);
  std::set<std::string> words;
  for (std::string word; in >> word;) words.insert(word);
  return words;
}

TEST_F(DesktopPosixTest, TheActiveSessionsUserRunsTheProgramWithTheirGroupsHomeAndNothingOfOurs) {
  const auto account = LaunchAccount();
  if (!account) GTEST_SKIP() << "needs root and a person's account, or to run as a person's account";
  UseLoginManagerWith(account->uid, ":7");
  ::setenv("CVCA_INHERITED", "from the installer", 1);
  const auto work = MakeWorkDir("w\xc3\xb6rk dir");
  EXPECT_EQ(caExecute("/bin/sh", "sh -c \"{ pwd; id -u; id -g; id -G; env; } > out.tmp; mv out.tmp out.txt\"",
                      work.c_str()),
            1);
  ::unsetenv("CVCA_INHERITED");
  std::istringstream out(WaitForFile(work / "out.txt"));
  std::string cwd, uid, gid, groups;
  std::getline(out, cwd);
  std::getline(out, uid);
  std::getline(out, gid);
  std::getline(out, groups);
  EXPECT_EQ(cwd, work.string());
  EXPECT_EQ(uid, std::to_string(account->uid));
  EXPECT_EQ(gid, std::to_string(account->gid));
  int count = 64;
  std::vector<gid_t> expected(static_cast<std::size_t>(count));
  ASSERT_GE(::getgrouplist(account->name.c_str(), account->gid, expected.data(), &count), 0);
  std::set<std::string> expectedGroups;
  for (int k = 0; k < count; ++k) expectedGroups.insert(std::to_string(expected[static_cast<std::size_t>(k)]));
  EXPECT_EQ(Words(groups), expectedGroups) << "the user's groups from the group database";

  std::map<std::string, std::string> env;
  for (std::string line; std::getline(out, line);) {
    const std::size_t eq = line.find('=');
    if (eq != std::string::npos) env[line.substr(0, eq)] = line.substr(eq + 1);
  }
  EXPECT_EQ(env["HOME"], account->home);
  EXPECT_EQ(env["USER"], account->name);
  EXPECT_EQ(env["LOGNAME"], account->name);
  EXPECT_EQ(env["SHELL"], account->shell);
  EXPECT_EQ(env["PATH"], "/usr/local/bin:/usr/bin:/bin");
  EXPECT_EQ(env["DISPLAY"], ":7") << "the session's display as the login manager reports it";
  const std::set<std::string> allowed = {"HOME", "USER", "LOGNAME", "SHELL", "PATH", "DISPLAY", "XDG_RUNTIME_DIR",
                                         "DBUS_SESSION_BUS_ADDRESS",
                                         // set by the shell itself
                                         "PWD", "OLDPWD", "SHLVL", "_"};
  for (const auto& [key, value] : env) EXPECT_TRUE(allowed.count(key)) << key << "=" << value;
  EXPECT_EQ(Messages(), Strings{"RunAsDesktopUserEntering"});
}

// The login manager's answer decides; a shell process running meanwhile is
// not looked at.
TEST_F(DesktopPosixTest, NoPersonInTheActiveSessionStartsNothing) {
  const auto account = LaunchAccount();
  const bool root = ::geteuid() == 0;
  std::optional<StandInShell> personsShell;
  if (account) {
    personsShell.emplace(shell_, root ? std::optional<Ids>(Ids{account->uid, account->uid, account->gid}) : std::nullopt);
    ASSERT_TRUE(personsShell->ready());
  }
  struct Case {
    const char* what;
    LoginSessions::ActiveUser active;
  };
  const Case cases[] = {
      {"root's session", {LoginSessions::Answer::kUser, 0, ":0"}},
      {"nobody's session", {LoginSessions::Answer::kUser, kNobody, ":0"}},
      {"a system account's session", {LoginSessions::Answer::kUser, 999, ":0"}},
      {"a user id without an account", {LoginSessions::Answer::kUser, 3999999, ":0"}},
      {"no session, or the login screen's", {LoginSessions::Answer::kNobody, 0, ""}},
  };
  for (const Case& c : cases) {
    RestartLog();
    login_.active = c.active;
    const auto work = MakeWorkDir("work");
    EXPECT_EQ(caExecute("/bin/sh", "sh -c \"echo x > out.txt\"", work.c_str()), 0) << c.what;
    const Strings lines = Messages();
    ASSERT_EQ(lines.size(), 2u) << c.what;
    EXPECT_EQ(lines[1].substr(0, std::string(kNoShell).size()), kNoShell) << c.what;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(std::filesystem::exists(work / "out.txt")) << c.what;
    std::filesystem::remove_all(work);
  }
}

// Without a login manager the shell's process is looked for: only a live one
// whose user ids all agree and belong to a person counts. The last cases are
// the attack: a set-user-id program, started under the shell's name and left
// unreaped, must not make the program run as root.
TEST_F(DesktopPosixTest, WithoutALoginManagerOnlyALiveShellOfAPersonCounts) {
  const auto account = LaunchAccount();
  if (::geteuid() != 0 || !account) GTEST_SKIP() << "needs root and a person's account for the stand-in shells";
  if (!system_.made()) GTEST_SKIP() << "no folder here that only root may change, for the stand-in shell";
  login_.active = {LoginSessions::Answer::kUnavailable, 0, ""};
  const uid_t person = account->uid;
  const gid_t group = account->gid;
  struct Case {
    const char* what;
    Ids ids;
    bool zombie;
    bool starts;
  };
  const Case cases[] = {
      {"a person's live shell", {person, person, group}, false, true},
      {"a live shell, effective user root", {person, 0, group}, false, false},
      {"root's live shell", {0, 0, 0}, false, false},
      {"nobody's live shell", {kNobody, kNobody, kNobody}, false, false},
      {"a zombie of a set-user-id program under the shell's name", {person, 0, group}, true, false},
      {"a person's zombie under the shell's name", {person, person, group}, true, false},
  };
  for (const Case& c : cases) {
    RestartLog();
    const StandInShell shell(shell_, c.ids, c.zombie);
    ASSERT_TRUE(shell.ready()) << c.what;
    const auto work = MakeWorkDir("work");
    const int result = caExecute("/bin/sh", "sh -c \"id -u > out.tmp; mv out.tmp out.txt\"", work.c_str());
    if (c.starts) {
      EXPECT_EQ(result, 1) << c.what;
      EXPECT_EQ(WaitForFile(work / "out.txt"), std::to_string(person) + "\n") << c.what;
    } else {
      EXPECT_EQ(result, 0) << c.what;
      const Strings lines = Messages();
      ASSERT_EQ(lines.size(), 2u) << c.what;
      EXPECT_EQ(lines[1].substr(0, std::string(kNoShell).size()), kNoShell) << c.what;
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      EXPECT_FALSE(std::filesystem::exists(work / "out.txt")) << c.what;
    }
    std::filesystem::remove_all(work);
  }
}

// Without a login manager only the shell's file tells the shell: a file of
// the shell's name that only root may replace, in a folder that only root
// may change (and so all folders above it), that the process still runs.
// Everything else is a program a user could have put there: each case's
// stand-in runs with a person's ids and the shell's name, and only the
// first starts the program.
TEST_F(DesktopPosixTest, WithoutALoginManagerOnlyARootsShellInASystemFolderCounts) {
  const auto account = LaunchAccount();
  if (::geteuid() != 0 || !account) GTEST_SKIP() << "needs root and a person's account for the stand-in shells";
  if (!system_.made()) GTEST_SKIP() << "no folder here that only root may change, for the stand-in shell";
  login_.active = {LoginSessions::Answer::kUnavailable, 0, ""};
  const Ids person{account->uid, account->uid, account->gid};
  const auto sys = system_.path();
  const auto folder = [&](const std::filesystem::path& path, mode_t mode, uid_t owner = 0) {
    std::filesystem::create_directories(path);
    EXPECT_EQ(::chown(path.c_str(), owner, 0), 0);
    EXPECT_EQ(::chmod(path.c_str(), mode), 0);
    return path;
  };
  struct Case {
    const char* what;
    std::function<std::filesystem::path()> place;  // where the stand-in's file is; it is started from there
    std::function<void(const std::filesystem::path&)> afterStart;
    bool starts;
  };
  const auto none = [](const std::filesystem::path&) {};
  const Case cases[] = {
      {"root's file in a system folder", [&] { return shell_; }, none, true},
      {"the person's own file in a system folder",
       [&] {
         const auto file = folder(sys / "own", 0755) / shellName_;
         RootCopy("/bin/sleep", file);
         EXPECT_EQ(::chown(file.c_str(), account->uid, account->gid), 0);
         return file;
       },
       none, false},
      {"root's file that its group may write",
       [&] {
         const auto file = folder(sys / "g", 0755) / shellName_;
         RootCopy("/bin/sleep", file);
         EXPECT_EQ(::chmod(file.c_str(), 0775), 0);
         return file;
       },
       none, false},
      {"root's file that others may write",
       [&] {
         const auto file = folder(sys / "o", 0755) / shellName_;
         RootCopy("/bin/sleep", file);
         EXPECT_EQ(::chmod(file.c_str(), 0757), 0);
         return file;
       },
       none, false},
      {"root's file in the person's folder", [&] {
         const auto file = folder(sys / "theirs", 0755, account->uid) / shellName_;
         RootCopy("/bin/sleep", file);
         return file;
       },
       none, false},
      {"root's file in a folder of root's that others may write", [&] {
         const auto file = folder(sys / "open", 0777) / shellName_;
         RootCopy("/bin/sleep", file);
         return file;
       },
       none, false},
      {"root's file in a folder of root's with the sticky bit, as /tmp", [&] {
         const auto file = folder(sys / "sticky", 01777) / shellName_;
         RootCopy("/bin/sleep", file);
         return file;
       },
       none, false},
      {"root's file in a system folder below one that others may write", [&] {
         folder(sys / "above", 0777);
         const auto file = folder(sys / "above" / "below", 0755) / shellName_;
         RootCopy("/bin/sleep", file);
         return file;
       },
       none, false},
      {"root's file in a scratch folder under /tmp", [&] {
         const auto file = dir_.path() / shellName_;
         RootCopy("/bin/sleep", file);
         return file;
       },
       none, false},
      {"a hard link in the person's folder to root's file in a system folder", [&] {
         const auto file = folder(sys / "person", 0755, account->uid) / shellName_;
         std::filesystem::create_hard_link(shell_, file);
         return file;
       },
       none, false},
      {"a link of the shell's name in a system folder to another system program", [&] {
         const auto file = folder(sys / "link", 0755) / shellName_;
         std::filesystem::create_symlink("/bin/sleep", file);
         return file;
       },
       none, false},
      {"root's file, deleted after the shell started", [&] {
         const auto file = folder(sys / "deleted", 0755) / shellName_;
         RootCopy("/bin/sleep", file);
         return file;
       },
       [](const std::filesystem::path& file) { std::filesystem::remove(file); }, false},
      {"root's file, replaced by another after the shell started", [&] {
         const auto file = folder(sys / "replaced", 0755) / shellName_;
         RootCopy("/bin/sleep", file);
         return file;
       },
       [](const std::filesystem::path& file) {
         RootCopy("/bin/sleep", file.parent_path() / "new");
         std::filesystem::rename(file.parent_path() / "new", file);
       },
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RestartLog();
    const auto program = c.place();
    const StandInShell shell(program, person);
    ASSERT_TRUE(shell.ready());
    c.afterStart(program);
    const auto work = MakeWorkDir("work");
    const int result = caExecute("/bin/sh", "sh -c \"id -u > out.tmp; mv out.tmp out.txt\"", work.c_str());
    if (c.starts) {
      EXPECT_EQ(result, 1);
      EXPECT_EQ(WaitForFile(work / "out.txt"), std::to_string(account->uid) + "\n");
    } else {
      EXPECT_EQ(result, 0);
      const Strings lines = Messages();
      ASSERT_EQ(lines.size(), 2u);
      EXPECT_EQ(lines[1].substr(0, std::string(kNoShell).size()), kNoShell);
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      EXPECT_FALSE(std::filesystem::exists(work / "out.txt"));
    }
    std::filesystem::remove_all(work);
  }
}

// The attack of another user without a login manager: they copy sleep(1)
// into a folder of theirs under the desktop shell's name (this build's) and
// run it. Neither caExecute in this process nor the engine stand-in starts
// the program as them; if this machine has a real desktop user, it may run
// as that one.
TEST(DesktopPosixAttack, AnotherUsersCopyNamedLikeTheDesktopShellDoesNotMakeThemTheDesktopUser) {
  const auto other = cvca::fakes::FindOtherUser();
  if (!other) GTEST_SKIP() << cvca::fakes::OtherUserMissing();
  cvca::fakes::TempDir dir;
  std::filesystem::permissions(dir.path(), std::filesystem::perms::all);
  const auto theirs = dir.path() / "theirs";
  std::filesystem::create_directory(theirs);
  ASSERT_EQ(::chown(theirs.c_str(), other->uid, other->gid), 0);
  const auto copy = theirs / cvca::platform::kDesktopShellName;
  const auto copied = cvca::fakes::RunProcess(other->Command({"/bin/cp", "/bin/sleep", copy.string()}), dir.path());
  ASSERT_EQ(copied.exitCode, 0) << copied.err;
  cvca::fakes::ChildProcess shell = cvca::fakes::ChildProcess::Exec(other->Command({copy.string(), "300"}));
  std::error_code ec;
  for (int k = 0; k < 500; ++k) {
    if (std::filesystem::read_symlink("/proc/" + std::to_string(shell.pid()) + "/exe", ec) == copy) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_EQ(std::filesystem::read_symlink("/proc/" + std::to_string(shell.pid()) + "/exe", ec), copy);

  const auto startedAs = [](const std::filesystem::path& work) {
    for (int k = 0; k < 100 && !std::filesystem::exists(work / "out.txt"); ++k) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return ReadFileBytes(work / "out.txt");
  };
  const std::string theirUid = std::to_string(other->uid) + "\n";
  {
    // In this process, with no login manager.
    const auto work = dir.path() / "work";
    std::filesystem::create_directory(work);
    std::filesystem::permissions(work, std::filesystem::perms::all);
    FakeLoginSessions login;
    login.active = {LoginSessions::Answer::kUnavailable, 0, ""};
    ScopedOverride<LoginSessions> useLogin(login);
    cvca::fakes::ScopedCurrentDirectory cwd(dir.path());
    InstallLog::ResetForTesting();
    const int result = caExecute("/bin/sh", "sh -c \"id -u > out.tmp; mv out.tmp out.txt\"", work.c_str());
    InstallLog::ResetForTesting();
    EXPECT_NE(startedAs(work), theirUid) << "started as the user who ran the copy";
    if (result == 0) {
      EXPECT_NE(ReadFileBytes(dir.path() / InstallLog::kFileName).find("No desktop shell is present."),
                std::string::npos);
    }
  }
  {
    // Through the engine stand-in, with this machine's login manager, if any.
    const auto work = dir.path() / "work2";
    std::filesystem::create_directory(work);
    std::filesystem::permissions(work, std::filesystem::perms::all);
    const auto run = cvca::fakes::RunProcess(
        {CVCA_RUNNER_PROGRAM, "caExecute", "/bin/sh", "sh -c \"id -u > out.tmp; mv out.tmp out.txt\"", work.string()},
        dir.path());
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_NE(startedAs(work), theirUid) << "started as the user who ran the copy: " << run.out;
    if (run.out.find("result: 0") != std::string::npos) {
      EXPECT_NE(run.out.find("No desktop shell is present."), std::string::npos) << run.out;
    }
  }
}

// The attack against the machine as it is, with the real login manager and
// the configured shell name: whatever desktop user this machine has, the
// program never runs as root.
TEST(DesktopPosixAttack, AZombieNamedLikeTheDesktopShellNeverMakesTheProgramRunAsRoot) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to leave a zombie with a person's real and root's effective id";
  cvca::fakes::TempDir dir;
  std::filesystem::permissions(dir.path(), std::filesystem::perms::all);
  const auto work = dir.path() / "work";
  std::filesystem::create_directory(work);
  std::filesystem::permissions(work, std::filesystem::perms::all);
  cvca::fakes::ScopedCurrentDirectory cwd(dir.path());
  InstallLog::ResetForTesting();
  int result = -1;
  {
    const StandInShell zombie(dir.path() / cvca::platform::kDesktopShellName, Ids{1000, 0, 1000}, true);
    ASSERT_TRUE(zombie.ready());
    result = caExecute("/bin/sh", "sh -c \"id -u > out.tmp; mv out.tmp out.txt\"", work.c_str());
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
  }
  InstallLog::ResetForTesting();
  if (result == 1) {
    cvca::fakes::WaitUntil([&] { return std::filesystem::exists(work / "out.txt"); });
    const std::string uid = ReadFileBytes(work / "out.txt");
    EXPECT_NE(uid, "0\n") << "started as root";
    EXPECT_FALSE(uid.empty());
  } else {
    EXPECT_EQ(result, 0);
    EXPECT_FALSE(std::filesystem::exists(work / "out.txt"));
    EXPECT_NE(ReadFileBytes(dir.path() / InstallLog::kFileName).find("No desktop shell is present."), std::string::npos);
  }
}

TEST_F(DesktopPosixTest, AbsentProgramIsTakenFromTheCommandLine) {
  const auto account = LaunchAccount();
  if (!account) GTEST_SKIP() << "needs root and a person's account, or to run as a person's account";
  UseLoginManagerWith(account->uid);
  const auto work = MakeWorkDir("work");
  const std::u16string line = u"sh -c \"echo \\\"quoted arg\\\" > out.tmp; echo done >> out.tmp; mv out.tmp out.txt\"";
  const std::u16string dir = cvca::Utf8ToUtf16(work.string());
  EXPECT_EQ(caExecuteW(nullptr, reinterpret_cast<const cvca::ExportChar*>(line.c_str()),
                       reinterpret_cast<const cvca::ExportChar*>(dir.c_str())),
            1);
  EXPECT_EQ(WaitForFile(work / "out.txt"), "quoted arg\ndone\n");
}

TEST_F(DesktopPosixTest, MissingProgramOrDirectoryLogsBothLines) {
  const auto account = LaunchAccount();
  if (!account) GTEST_SKIP() << "needs root and a person's account, or to run as a person's account";
  UseLoginManagerWith(account->uid);
  struct Case {
    std::string program, directory;
    std::string firstLine;
  };
  const Case cases[] = {
      {(dir_.path() / "no-such-program").string(), dir_.path().string(),
       "ERROR: RunAsDesktopUser: failed to createprocesswithtoken : 2"},
      {"/bin/true", (dir_.path() / "no-such-dir").string(),
       "ERROR: RunAsDesktopUser: failed to createprocesswithtoken : 267"},
  };
  for (const auto& c : cases) {
    RestartLog();
    EXPECT_EQ(caExecute(c.program.c_str(), nullptr, c.directory.c_str()), 0);
    const Strings lines = Messages();
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[1].substr(0, c.firstLine.size()), c.firstLine);
    EXPECT_EQ(lines[2], "ERROR: RunAsDesktopUser: CreateProcessWithTokenW failed");
  }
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
