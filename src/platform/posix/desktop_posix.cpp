// Starting a program as the owner of the desktop shell: its user and group
// ids (and supplementary groups) become the program's, its environment is
// the shell's when readable, and the program runs in a session of its own,
// detached from the installer (double fork: nobody waits for it).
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
#include <iterator>
#include <optional>
#include <sstream>

#include "cvca/system_config.h"
#include "frame/unicode.h"
#include "platform/errors.h"
#include "platform/posix/errors_posix.h"
#include "platform/posix/proc_scan.h"

namespace cvca::platform {
namespace posix {
namespace {

constexpr std::uint32_t kInvalidParameter = win_error::kInvalidParameter;
constexpr std::uint32_t kDirectoryInvalid = win_error::kDirectory;  // ERROR_DIRECTORY
constexpr std::uint32_t kBadExeFormat = 193;                        // ERROR_BAD_EXE_FORMAT
constexpr std::uint32_t kInvalidWindowHandle = 1400;                // ERROR_INVALID_WINDOW_HANDLE
constexpr uid_t kFirstUserId = 1000;                                // login.defs UID_MIN

struct Credentials {
  uid_t uid = 0;
  gid_t gid = 0;
  std::vector<gid_t> groups;
  pid_t shell = 0;
};

// The effective user and group ids and the supplementary groups of a process.
bool ReadCredentials(pid_t pid, Credentials& out) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  if (!status) return false;
  bool haveUid = false, haveGid = false;
  for (std::string line; std::getline(status, line);) {
    std::istringstream fields(line);
    std::string key;
    fields >> key;
    unsigned long real = 0, effective = 0;
    if (key == "Uid:" && (fields >> real >> effective)) {
      out.uid = static_cast<uid_t>(effective);
      haveUid = true;
    } else if (key == "Gid:" && (fields >> real >> effective)) {
      out.gid = static_cast<gid_t>(effective);
      haveGid = true;
    } else if (key == "Groups:") {
      for (unsigned long group = 0; fields >> group;) out.groups.push_back(static_cast<gid_t>(group));
    }
  }
  out.shell = pid;
  return haveUid && haveGid;
}

void SetProcessError(int err) {
  if (err == ESRCH || err == ENOENT) {
    GetErrors().SetLastError(kInvalidParameter);
  } else {
    GetErrors().SetLastError(WinErrorFromErrno(err));
  }
}

class PosixUserToken final : public UserToken {
 public:
  explicit PosixUserToken(Credentials credentials) : credentials_(std::move(credentials)) {}
  std::unique_ptr<UserToken> DuplicatePrimary() override { return std::make_unique<PosixUserToken>(credentials_); }
  const Credentials& credentials() const { return credentials_; }

 private:
  Credentials credentials_;
};

class PosixShellProcess final : public ShellProcess {
 public:
  explicit PosixShellProcess(pid_t pid) : pid_(pid) {}
  std::unique_ptr<UserToken> OpenToken() override {
    Credentials credentials;
    if (!ReadCredentials(pid_, credentials)) {
      SetProcessError(errno);
      return nullptr;
    }
    return std::make_unique<PosixUserToken>(std::move(credentials));
  }

 private:
  pid_t pid_;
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

// The shell's environment when it can be read, else a minimal one of the user.
std::vector<std::string> UserEnvironment(const Credentials& user) {
  std::vector<std::string> env;
  std::ifstream environ("/proc/" + std::to_string(user.shell) + "/environ", std::ios::binary);
  if (environ) {
    const std::string all((std::istreambuf_iterator<char>(environ)), std::istreambuf_iterator<char>());
    std::size_t start = 0;
    while (start < all.size()) {
      std::size_t end = all.find('\0', start);
      if (end == std::string::npos) end = all.size();
      if (end > start) env.push_back(all.substr(start, end - start));
      start = end + 1;
    }
    if (!env.empty()) return env;
  }
  passwd entry{};
  passwd* found = nullptr;
  std::vector<char> buffer(16384);
  if (getpwuid_r(user.uid, &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr) {
    env.push_back(std::string("HOME=") + found->pw_dir);
    env.push_back(std::string("USER=") + found->pw_name);
    env.push_back(std::string("LOGNAME=") + found->pw_name);
    env.push_back(std::string("SHELL=") + found->pw_shell);
  }
  env.push_back("PATH=/usr/local/bin:/usr/bin:/bin");
  return env;
}

// What the started child reports when it could not run the program.
struct ChildFailure {
  int stage = 0;  // 1 credentials, 2 working directory, 3 exec, 4 fork
  int error = 0;
};

void ReportAndExit(int fd, int stage) {
  const ChildFailure failure{stage, errno};
  [[maybe_unused]] const ssize_t written = write(fd, &failure, sizeof failure);
  _exit(127);
}

class PosixCreator final : public ProcessCreator {
 public:
  bool CreateWithToken(UserToken& primary, const char16_t* wideApplication, const char16_t* wideCommandLine,
                       const char16_t* wideCurrentDirectory) override {
    // File names here are UTF-8.
    const auto utf8 = [](const char16_t* text) { return text ? std::optional(Utf16ToUtf8(text)) : std::nullopt; };
    const auto application8 = utf8(wideApplication), commandLine8 = utf8(wideCommandLine),
               currentDirectory8 = utf8(wideCurrentDirectory);
    const char* application = application8 ? application8->c_str() : nullptr;
    const char* commandLine = commandLine8 ? commandLine8->c_str() : nullptr;
    const char* currentDirectory = currentDirectory8 ? currentDirectory8->c_str() : nullptr;
    const Credentials& user = static_cast<PosixUserToken&>(primary).credentials();
    if (application == nullptr && commandLine == nullptr) {
      GetErrors().SetLastError(kInvalidParameter);
      return false;
    }
    std::vector<std::string> args = commandLine != nullptr ? SplitCommandLine(commandLine) : std::vector<std::string>();
    if (args.empty() && application != nullptr) args.push_back(application);
    if (args.empty()) {
      GetErrors().SetLastError(kInvalidParameter);
      return false;
    }
    const auto program = application != nullptr ? ResolveProgram(application, false) : ResolveProgram(args[0], true);
    if (!program) {
      GetErrors().SetLastError(win_error::kFileNotFound);
      return false;
    }
    const std::vector<std::string> env = UserEnvironment(user);

    // Everything the child needs is ready before the fork.
    std::vector<char*> argv, envp;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> envCopy = env;
    for (auto& e : envCopy) envp.push_back(e.data());
    envp.push_back(nullptr);
    const bool switchUser = geteuid() != user.uid || getegid() != user.gid;
    const std::string directory = currentDirectory != nullptr ? currentDirectory : "";

    int report[2];
    if (pipe2(report, O_CLOEXEC) != 0) {
      GetErrors().SetLastError(WinErrorFromErrno(errno));
      return false;
    }
    const pid_t child = fork();
    if (child < 0) {
      GetErrors().SetLastError(WinErrorFromErrno(errno));
      close(report[0]);
      close(report[1]);
      return false;
    }
    if (child == 0) {
      close(report[0]);
      const pid_t grandchild = fork();
      if (grandchild < 0) ReportAndExit(report[1], 4);
      if (grandchild > 0) _exit(0);
      setsid();
      sigset_t none;
      sigemptyset(&none);
      sigprocmask(SIG_SETMASK, &none, nullptr);
#ifdef SYS_close_range
      syscall(SYS_close_range, 3u, ~0u, 4u /* CLOSE_RANGE_CLOEXEC */);
#endif
      if (switchUser) {
        if (setgroups(user.groups.size(), user.groups.data()) != 0 || setgid(user.gid) != 0 || setuid(user.uid) != 0) {
          ReportAndExit(report[1], 1);
        }
      }
      if (!directory.empty() && chdir(directory.c_str()) != 0) ReportAndExit(report[1], 2);
      execve(program->c_str(), argv.data(), envp.data());
      ReportAndExit(report[1], 3);
    }
    close(report[1]);
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    ChildFailure failure;
    ssize_t got = 0;
    do {
      got = read(report[0], &failure, sizeof failure);
    } while (got < 0 && errno == EINTR);
    close(report[0]);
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
};

class PosixDesktop final : public Desktop {
 public:
  explicit PosixDesktop(std::string shellName) : shellName_(std::move(shellName)) {}

  // The shell of a person's session: a display manager runs a shell of its
  // own under a system account (below the first user id), which is taken
  // only when no user's shell runs.
  std::optional<std::uintptr_t> ShellWindow() override {
    const auto processes = ListProcesses();
    if (!processes) return std::nullopt;
    std::optional<std::uintptr_t> systemShell;
    for (const auto& entry : *processes) {
      if (entry.exeName != shellName_) continue;
      Credentials owner;
      if (ReadCredentials(entry.pid, owner) && owner.uid >= kFirstUserId) return static_cast<std::uintptr_t>(entry.pid);
      if (!systemShell) systemShell = static_cast<std::uintptr_t>(entry.pid);
    }
    return systemShell;
  }
  std::uint32_t WindowProcessId(std::uintptr_t window) override {
    const auto pid = static_cast<pid_t>(window);
    if (pid <= 0 || ExecutableName(pid) != shellName_) {
      GetErrors().SetLastError(kInvalidWindowHandle);
      return 0;
    }
    return static_cast<std::uint32_t>(pid);
  }
  std::unique_ptr<ShellProcess> OpenShellProcess(std::uint32_t id) override {
    const auto pid = static_cast<pid_t>(id);
    if (pid <= 0 || (kill(pid, 0) != 0 && errno == ESRCH)) {
      GetErrors().SetLastError(kInvalidParameter);
      return nullptr;
    }
    return std::make_unique<PosixShellProcess>(pid);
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
  static const std::unique_ptr<Desktop> desktop = posix::MakeDesktop(system::kDesktopShellName);
  return *desktop;
}

}  // namespace cvca::platform
