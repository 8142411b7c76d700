// Starting a program as the desktop user: the person whose session is
// active on the machine's screen, as the login manager knows it; without a
// login manager, the owner of a live desktop shell process that runs with
// one user id throughout and whose executable is a file only root may
// replace, in a system folder. Only a person's account qualifies (a user id from
// login.defs' UID_MIN up, with an entry in the user database, never root or
// nobody). The program gets that user's ids, groups and home and an
// environment of its own, nothing inherited from a process the user runs,
// and runs in a session of its own, detached from the installer (double
// fork: nobody waits for it).
#include "platform/posix/desktop_posix.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>

#include "base/utf.h"
#include "cvca/platform_config.h"
#include "platform/errors.h"
#include "platform/posix/errors_posix.h"
#include "platform/posix/login_sessions.h"
#include "platform/posix/proc_scan.h"
#include "platform/posix/unique_fd.h"

namespace cvca::platform {
namespace posix {
namespace {

constexpr std::uint32_t kInvalidParameter = win_error::kInvalidParameter;
constexpr std::uint32_t kDirectoryInvalid = win_error::kDirectory;  // ERROR_DIRECTORY
constexpr std::uint32_t kBadExeFormat = win_error::kBadExeFormat;
constexpr std::uint32_t kInvalidWindowHandle = win_error::kInvalidWindowHandle;
constexpr uid_t kNobody = 65534;

struct Credentials {
  uid_t uid = 0;
  gid_t gid = 0;
  std::vector<gid_t> groups;
  std::string name, home, shell, display;
};

// The first user id of a person's account: UID_MIN of login.defs, 1000
// when it does not say.
uid_t FirstUserId() {
  std::ifstream defs("/etc/login.defs");
  for (std::string line; std::getline(defs, line);) {
    std::istringstream fields(line);
    std::string key;
    unsigned long value = 0;
    if ((fields >> key) && key == "UID_MIN" && (fields >> value) && value > 0) return static_cast<uid_t>(value);
  }
  return 1000;
}

// The account of a user id with its groups; false when the user database
// does not know it.
bool LookUpUser(uid_t uid, Credentials& out) {
  passwd entry{};
  passwd* found = nullptr;
  std::vector<char> buffer(16384);
  if (getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr) return false;
  out.uid = found->pw_uid;
  out.gid = found->pw_gid;
  out.name = found->pw_name;
  out.home = found->pw_dir;
  out.shell = found->pw_shell;
  int count = 32;
  for (int tries = 0; tries < 8; ++tries) {
    out.groups.assign(static_cast<std::size_t>(count), 0);
    int got = count;
    if (getgrouplist(out.name.c_str(), out.gid, out.groups.data(), &got) >= 0) {
      out.groups.resize(static_cast<std::size_t>(got));
      return true;
    }
    count = got > count ? got : count * 2;
  }
  return false;
}

// A person's account: never root, nobody or a system account.
bool IsDesktopUser(uid_t uid) {
  Credentials account;
  return uid != 0 && uid != kNobody && uid != static_cast<uid_t>(-1) && uid >= FirstUserId() &&
         LookUpUser(uid, account);
}

// Only root may change it: root's, and nobody else may write it.
bool OnlyRootWrites(const struct stat& st) { return st.st_uid == 0 && (st.st_mode & 022) == 0; }

// Whether a process runs the desktop shell: its executable, as the kernel
// holds it, is a regular file of that name that only root may replace,
// standing in a system folder. A system folder is one that only root may
// change, and so are all folders above it: each from "/" down is root's, is
// not a link, and neither its group nor others may write it (a sticky bit,
// as on /tmp, does not make up for that: anyone may add a name there). The
// file found there must be the very file the process runs. So neither a
// name a process gives itself nor a copy of any program under the shell's
// name counts, nor a shell whose file was deleted or replaced since it
// started (it counts again once it runs the file that is there).
bool RunsSystemShell(int procFolder, const std::string& shellName) {
  const auto running = ReadRunningExecutable(procFolder);
  if (!running || !S_ISREG(running->file.st_mode) || !OnlyRootWrites(running->file)) return false;
  const std::string& path = running->path;
  const std::size_t slash = path.rfind('/');
  if (path.empty() || path.front() != '/' || slash == std::string::npos || path.substr(slash + 1) != shellName) {
    return false;
  }
  UniqueFd folder(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
  struct stat st {};
  if (folder.get() < 0 || ::fstat(folder.get(), &st) != 0 || !OnlyRootWrites(st)) return false;
  for (std::size_t start = 1; start < slash;) {
    std::size_t end = path.find('/', start);
    if (end == std::string::npos || end > slash) end = slash;
    const std::string name = path.substr(start, end - start);
    if (name.empty() || name == "." || name == "..") return false;
    UniqueFd next(::openat(folder.get(), name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (next.get() < 0 || ::fstat(next.get(), &st) != 0 || !OnlyRootWrites(st)) return false;
    folder.reset(next.release());
    start = end + 1;
  }
  return ::fstatat(folder.get(), shellName.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode) &&
         st.st_dev == running->file.st_dev && st.st_ino == running->file.st_ino;
}

// The owner of the first live process running the desktop shell with one
// user id throughout, when that is a person's account.
std::optional<uid_t> ShellOwner(const std::string& shellName) {
  const auto processes = ListProcesses();
  if (!processes) return std::nullopt;
  for (const auto& entry : *processes) {
    if (entry.exeName != shellName) continue;
    // Everything below is read through the process's own folder: if the
    // process goes and its id is given to another, the reads fail.
    const UniqueFd procFolder(OpenProcFolder(entry.pid));
    if (procFolder.get() < 0 || !RunsSystemShell(procFolder.get(), shellName)) continue;
    const auto ids = ReadProcIds(procFolder.get());
    if (!ids || ids->state == 'Z' || ids->state == 'X') continue;
    const uid_t uid = ids->uids[0];
    if (ids->uids[1] != uid || ids->uids[2] != uid || ids->uids[3] != uid) continue;
    // Still running the shell: its executable looked at after its ids.
    if (!RunsSystemShell(procFolder.get(), shellName)) continue;
    if (IsDesktopUser(uid)) return uid;
  }
  return std::nullopt;
}

class PosixUserToken final : public UserToken {
 public:
  explicit PosixUserToken(Credentials credentials) : credentials_(std::move(credentials)) {}
  std::unique_ptr<UserToken> DuplicatePrimary() override { return std::make_unique<PosixUserToken>(credentials_); }
  const Credentials& credentials() const { return credentials_; }

 private:
  Credentials credentials_;
};

// The desktop user stands for the shell's process: ids here are user ids.
class PosixShellProcess final : public ShellProcess {
 public:
  explicit PosixShellProcess(uid_t uid) : uid_(uid) {}
  std::unique_ptr<UserToken> OpenToken() override {
    Credentials credentials;
    if (!LookUpUser(uid_, credentials) || credentials.uid == 0) {
      GetErrors().SetLastError(win_error::kAccessDenied);
      return nullptr;
    }
    const auto active = Get<LoginSessions>().ActiveSeatUser();
    if (active.answer == LoginSessions::Answer::kUser && active.uid == uid_) credentials.display = active.display;
    return std::make_unique<PosixUserToken>(std::move(credentials));
  }

 private:
  uid_t uid_;
};

std::optional<std::string> CurrentDirectory() {
  std::string buffer(4096, '\0');
  if (getcwd(buffer.data(), buffer.size()) == nullptr) return std::nullopt;
  buffer.resize(std::char_traits<char>::length(buffer.c_str()));
  return buffer;
}

bool IsExecutableFile(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(path.c_str(), X_OK) == 0;
}

// The program's path: a path with a slash is taken relative to the caller's
// current directory (as Windows takes the application name); a bare name is
// looked for in the current directory, then along PATH.
std::optional<std::string> ResolveProgram(const std::string& name, bool search) {
  if (name.empty()) return std::nullopt;
  const auto cwd = CurrentDirectory();
  const auto absolute = [&](const std::string& path) {
    return path.front() == '/' || !cwd ? path : *cwd + "/" + path;
  };
  if (name.find('/') != std::string::npos || !search) return absolute(name);
  if (IsExecutableFile(absolute(name))) return absolute(name);
  const char* path = std::getenv("PATH");
  std::istringstream dirs(path != nullptr ? path : "/usr/local/bin:/usr/bin:/bin");
  for (std::string dir; std::getline(dirs, dir, ':');) {
    if (dir.empty()) continue;
    const std::string candidate = dir + "/" + name;
    if (IsExecutableFile(candidate)) return candidate;
  }
  return std::nullopt;
}

// Whether a path is an entry of the given type that the user owns (no link).
bool OwnedBy(const std::string& path, mode_t type, uid_t uid) {
  struct stat st {};
  return lstat(path.c_str(), &st) == 0 && (st.st_mode & S_IFMT) == type && st.st_uid == uid;
}

// The environment of a fresh login of the user: from the user database and
// the login manager, and the user's runtime folder and message bus when
// they are there and the user's own.
std::vector<std::string> UserEnvironment(const Credentials& user) {
  std::vector<std::string> env = {"HOME=" + user.home, "USER=" + user.name, "LOGNAME=" + user.name,
                                  "SHELL=" + user.shell, "PATH=/usr/local/bin:/usr/bin:/bin"};
  const std::string runtime = "/run/user/" + std::to_string(user.uid);
  if (OwnedBy(runtime, S_IFDIR, user.uid)) {
    env.push_back("XDG_RUNTIME_DIR=" + runtime);
    if (OwnedBy(runtime + "/bus", S_IFSOCK, user.uid)) env.push_back("DBUS_SESSION_BUS_ADDRESS=unix:path=" + runtime + "/bus");
  }
  if (!user.display.empty()) env.push_back("DISPLAY=" + user.display);
  return env;
}

// What the started child reports when it could not run the program.
struct ChildFailure {
  int stage = 0;  // 1 credentials, 2 working directory, 3 exec, 4 fork
  int error = 0;
};

[[noreturn]] void ReportAndExit(int fd, int stage) {
  const ChildFailure failure{stage, errno};
  [[maybe_unused]] const ssize_t written = write(fd, &failure, sizeof failure);
  _exit(127);
}

// Everything the started child needs, ready before the fork: the child
// only makes system calls.
struct LaunchPlan {
  std::string program;
  std::vector<std::string> args, env;
  std::vector<char*> argv, envp;
  std::string directory;  // empty: the caller's
  const Credentials* user = nullptr;
  bool switchUser = false;
};

// The UTF-8 form of an argument (file names here are UTF-8); none for null.
std::optional<std::string> Utf8Argument(const char16_t* text) {
  return text != nullptr ? std::optional(Utf16ToUtf8(text)) : std::nullopt;
}

// The program and its arguments as Windows would start them: the command
// line's words, or the application alone; false with the last error.
bool PlanProgram(const std::optional<std::string>& application, const std::optional<std::string>& commandLine,
                 LaunchPlan& plan) {
  if (!application && !commandLine) {
    GetErrors().SetLastError(kInvalidParameter);
    return false;
  }
  plan.args = commandLine ? SplitCommandLine(*commandLine) : std::vector<std::string>();
  if (plan.args.empty() && application) plan.args.push_back(*application);
  if (plan.args.empty()) {
    GetErrors().SetLastError(kInvalidParameter);
    return false;
  }
  const auto program = application ? ResolveProgram(*application, false) : ResolveProgram(plan.args[0], true);
  if (!program) {
    GetErrors().SetLastError(win_error::kFileNotFound);
    return false;
  }
  plan.program = *program;
  return true;
}

void PlanProcess(const Credentials& user, const std::optional<std::string>& currentDirectory, LaunchPlan& plan) {
  plan.env = UserEnvironment(user);
  for (auto& a : plan.args) plan.argv.push_back(a.data());
  plan.argv.push_back(nullptr);
  for (auto& e : plan.env) plan.envp.push_back(e.data());
  plan.envp.push_back(nullptr);
  plan.user = &user;
  plan.switchUser = geteuid() != user.uid || getegid() != user.gid;
  plan.directory = currentDirectory.value_or("");
}

// In the child: detaches a grandchild into a session of its own, which takes
// the user's ids and runs the program; never returns.
[[noreturn]] void RunChild(const LaunchPlan& plan, int report) {
  const pid_t grandchild = fork();
  if (grandchild < 0) ReportAndExit(report, 4);
  if (grandchild > 0) _exit(0);
  setsid();
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
#ifdef SYS_close_range
  syscall(SYS_close_range, 3u, ~0u, 4u /* CLOSE_RANGE_CLOEXEC */);
#endif
  if (plan.switchUser) {
    const Credentials& user = *plan.user;
    if (setgroups(user.groups.size(), user.groups.data()) != 0 || setgid(user.gid) != 0 || setuid(user.uid) != 0) {
      ReportAndExit(report, 1);
    }
  }
  if (!plan.directory.empty() && chdir(plan.directory.c_str()) != 0) ReportAndExit(report, 2);
  execve(plan.program.c_str(), plan.argv.data(), plan.envp.data());
  ReportAndExit(report, 3);
}

// The result of the start from what the child wrote to the report pipe
// (nothing once the program was executed); false with the last error.
bool ReadChildReport(int report) {
  ChildFailure failure;
  ssize_t got = 0;
  do {
    got = read(report, &failure, sizeof failure);
  } while (got < 0 && errno == EINTR);
  if (got == 0) return true;  // the program was executed
  if (got != static_cast<ssize_t>(sizeof failure)) {
    GetErrors().SetLastError(win_error::kInvalidFunction);
    return false;
  }
  if (failure.stage == 2) {
    GetErrors().SetLastError(kDirectoryInvalid);
  } else if (failure.stage == 3 && failure.error == ENOEXEC) {
    GetErrors().SetLastError(kBadExeFormat);
  } else {
    GetErrors().SetLastError(WinErrorFromErrno(failure.error));
  }
  return false;
}

// Starts the planned program detached (double fork) and waits only for the
// intermediate child; false with the last error.
bool Launch(const LaunchPlan& plan) {
  int report[2];
  if (pipe2(report, O_CLOEXEC) != 0) {
    GetErrors().SetLastError(WinErrorFromErrno(errno));
    return false;
  }
  UniqueFd reader(report[0]), writer(report[1]);
  const pid_t child = fork();
  if (child < 0) {
    GetErrors().SetLastError(WinErrorFromErrno(errno));
    return false;
  }
  if (child == 0) {
    reader.reset();
    RunChild(plan, writer.get());
  }
  writer.reset();
  int status = 0;
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  return ReadChildReport(reader.get());
}

class PosixCreator final : public ProcessCreator {
 public:
  bool CreateWithToken(UserToken& primary, const char16_t* application, const char16_t* commandLine,
                       const char16_t* currentDirectory) override {
    const auto application8 = Utf8Argument(application), commandLine8 = Utf8Argument(commandLine),
               currentDirectory8 = Utf8Argument(currentDirectory);
    const Credentials& user = static_cast<PosixUserToken&>(primary).credentials();
    if (user.uid == 0) {  // never the super-user, whoever asks
      GetErrors().SetLastError(win_error::kAccessDenied);
      return false;
    }
    LaunchPlan plan;
    if (!PlanProgram(application8, commandLine8, plan)) return false;
    PlanProcess(user, currentDirectory8, plan);
    return Launch(plan);
  }
};

class PosixDesktop final : public Desktop {
 public:
  explicit PosixDesktop(std::string shellName) : shellName_(std::move(shellName)) {}

  // The desktop user's id stands for the shell's window: the active
  // session's user when a login manager keeps track, else the owner of a
  // live shell process; none when that is not a person's account.
  std::optional<std::uintptr_t> ShellWindow() override {
    const auto active = Get<LoginSessions>().ActiveSeatUser();
    std::optional<uid_t> user;
    if (active.answer == LoginSessions::Answer::kUser) {
      if (IsDesktopUser(active.uid)) user = active.uid;
    } else if (active.answer == LoginSessions::Answer::kUnavailable) {
      user = ShellOwner(shellName_);
    }
    if (!user) return std::nullopt;
    return static_cast<std::uintptr_t>(*user);
  }
  std::uint32_t WindowProcessId(std::uintptr_t window) override {
    const auto uid = static_cast<uid_t>(window);
    if (static_cast<std::uintptr_t>(uid) != window || !IsDesktopUser(uid)) {
      GetErrors().SetLastError(kInvalidWindowHandle);
      return 0;
    }
    return static_cast<std::uint32_t>(uid);
  }
  std::unique_ptr<ShellProcess> OpenShellProcess(std::uint32_t id) override {
    const auto uid = static_cast<uid_t>(id);
    if (!IsDesktopUser(uid)) {
      GetErrors().SetLastError(kInvalidParameter);
      return nullptr;
    }
    return std::make_unique<PosixShellProcess>(uid);
  }
  std::unique_ptr<ProcessCreator> LoadProcessCreator() override { return std::make_unique<PosixCreator>(); }

 private:
  std::string shellName_;
};

}  // namespace

std::unique_ptr<Desktop> MakeDesktop(std::string shellName) {
  return std::make_unique<PosixDesktop>(std::move(shellName));
}

std::vector<std::string> SplitCommandLine(const std::string& line) {
  std::vector<std::string> args;
  std::size_t i = 0;
  const std::size_t n = line.size();
  const auto blank = [](char c) { return c == ' ' || c == '\t'; };
  while (true) {
    while (i < n && blank(line[i])) ++i;
    if (i >= n) break;
    std::string arg;
    bool inQuotes = false;
    while (i < n) {
      std::size_t backslashes = 0;
      while (i < n && line[i] == '\\') {
        ++backslashes;
        ++i;
      }
      if (i < n && line[i] == '"') {
        arg.append(backslashes / 2, '\\');
        if (backslashes % 2 == 1) {
          arg += '"';
          ++i;
        } else if (inQuotes && i + 1 < n && line[i + 1] == '"') {
          arg += '"';
          i += 2;
        } else {
          inQuotes = !inQuotes;
          ++i;
        }
        continue;
      }
      arg.append(backslashes, '\\');
      if (i >= n || (blank(line[i]) && !inQuotes)) break;
      arg += line[i++];
    }
    args.push_back(std::move(arg));
  }
  return args;
}

}  // namespace posix

template <>
Desktop& Seam<Desktop>::Default() {
  static const std::unique_ptr<Desktop> desktop = posix::MakeDesktop(kDesktopShellName);
  return *desktop;
}

}  // namespace cvca::platform
