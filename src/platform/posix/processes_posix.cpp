// The process table from /proc. A process's name is the file name of its
// executable (the target of /proc/PID/exe), not the 15-character command
// name; when the link cannot be read (another user's process, a kernel
// thread) the command name stands in. Termination goes through a pidfd, so a
// process id reused between open and kill cannot hit a stranger.
#include <dirent.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <string>

#include "frame/unicode.h"
#include "platform/errors.h"
#include "platform/posix/errors_posix.h"
#include "platform/processes.h"

namespace cvca::platform {
namespace {

constexpr std::uint32_t kInvalidParameter = win_error::kInvalidParameter;

std::string ExecutableName(const std::string& procDir) {
  std::string target(4096, '\0');
  const ssize_t n = readlink((procDir + "/exe").c_str(), target.data(), target.size());
  if (n > 0 && static_cast<std::size_t>(n) < target.size()) {
    target.resize(static_cast<std::size_t>(n));
    constexpr std::string_view kDeleted = " (deleted)";
    if (target.size() > kDeleted.size() && target.ends_with(kDeleted)) target.resize(target.size() - kDeleted.size());
    const std::size_t slash = target.rfind('/');
    return slash == std::string::npos ? target : target.substr(slash + 1);
  }
  std::ifstream comm(procDir + "/comm");
  std::string name;
  std::getline(comm, name);
  return name;
}

int PidfdOpen(pid_t pid) {
#ifdef SYS_pidfd_open
  return static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
#else
  errno = ENOSYS;
  return -1;
#endif
}

class PosixProcess final : public ProcessObject {
 public:
  PosixProcess(pid_t pid, int pidfd) : pid_(pid), pidfd_(pidfd) {}
  ~PosixProcess() override {
    if (pidfd_ >= 0) close(pidfd_);
  }
  PosixProcess(const PosixProcess&) = delete;
  PosixProcess& operator=(const PosixProcess&) = delete;

  bool Terminate(std::uint32_t) override {
    int rc = -1;
#ifdef SYS_pidfd_send_signal
    if (pidfd_ >= 0) rc = static_cast<int>(syscall(SYS_pidfd_send_signal, pidfd_, SIGKILL, nullptr, 0));
#endif
    if (pidfd_ < 0) rc = kill(pid_, SIGKILL);
    if (rc == 0) return true;
    posix::SetLastErrorFromErrno(errno);
    return false;
  }

 private:
  pid_t pid_;
  int pidfd_;
};

class PosixProcessTable final : public ProcessTable {
 public:
  std::optional<std::vector<ProcessEntry>> Snapshot() override {
    DIR* proc = opendir("/proc");
    if (proc == nullptr) {
      posix::SetLastErrorFromErrno(errno);
      return std::nullopt;
    }
    std::vector<ProcessEntry> entries;
    while (const dirent* entry = readdir(proc)) {
      const std::string_view name = entry->d_name;
      if (name.empty() || !std::all_of(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; })) continue;
      const std::string exe = ExecutableName("/proc/" + std::string(name));
      if (exe.empty()) continue;  // gone meanwhile
      entries.push_back({static_cast<std::uint32_t>(std::stoul(std::string(name))), Utf8ToUtf16(exe)});
    }
    closedir(proc);
    std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.id < b.id; });
    return entries;
  }

  std::uint32_t CurrentProcessId() override { return static_cast<std::uint32_t>(getpid()); }

  std::unique_ptr<ProcessObject> OpenForTermination(std::uint32_t id) override {
    const auto pid = static_cast<pid_t>(id);
    if (id == 0 || pid < 0) {
      GetErrors().SetLastError(kInvalidParameter);
      return nullptr;
    }
    int pidfd = PidfdOpen(pid);
    if (pidfd < 0 && errno != ENOSYS) {
      // A process that is gone reads as a bad process id, as on Windows.
      if (errno == ESRCH) {
        GetErrors().SetLastError(kInvalidParameter);
      } else {
        posix::SetLastErrorFromErrno(errno);
      }
      return nullptr;
    }
    // The right to end the process is checked when it is opened.
    if (kill(pid, 0) != 0) {
      const int err = errno;
      if (pidfd >= 0) close(pidfd);
      if (err == ESRCH) {
        GetErrors().SetLastError(kInvalidParameter);
      } else {
        posix::SetLastErrorFromErrno(err);
      }
      return nullptr;
    }
    return std::make_unique<PosixProcess>(pid, pidfd);
  }
};

}  // namespace

template <>
ProcessTable& Seam<ProcessTable>::Default() {
  static PosixProcessTable table;
  return table;
}

}  // namespace cvca::platform
