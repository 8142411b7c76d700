// The process table from /proc. A process's name is the file name of its
// executable (the target of /proc/PID/exe), not the 15-character command
// name; when the link cannot be read (another user's process, a kernel
// thread) the command name stands in. A process is opened as a pidfd, its
// executable is read while the pidfd shows it still holds its id, and it is
// ended through the pidfd: an id given to another process meanwhile cannot
// make us read or kill a stranger.
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/errors.h"
#include "platform/posix/errors_posix.h"
#include "platform/posix/proc_scan.h"
#include "platform/processes.h"

namespace cvca::platform {
namespace {

constexpr std::uint32_t kInvalidParameter = win_error::kInvalidParameter;

int PidfdOpen(pid_t pid) {
#ifdef SYS_pidfd_open
  return static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
#else
  errno = ENOSYS;
  return -1;
#endif
}

// Sends a signal through the pidfd, or by id where the kernel has none.
int SendSignal(int pidfd, pid_t pid, int signal) {
#ifdef SYS_pidfd_send_signal
  if (pidfd >= 0) return static_cast<int>(syscall(SYS_pidfd_send_signal, pidfd, signal, nullptr, 0));
#endif
  return kill(pid, signal);
}

void SetProcessError(int err) {
  // A process that is gone reads as a bad process id, as on Windows.
  GetErrors().SetLastError(err == ESRCH ? kInvalidParameter : posix::WinErrorFromErrno(err));
}

class PosixProcess final : public ProcessObject {
 public:
  PosixProcess(pid_t pid, int pidfd) : pid_(pid), pidfd_(pidfd) {}
  ~PosixProcess() override {
    if (pidfd_ >= 0) close(pidfd_);
  }
  PosixProcess(const PosixProcess&) = delete;
  PosixProcess& operator=(const PosixProcess&) = delete;

  std::optional<std::string> ExecutableFileName() override {
    std::string name = posix::ExecutableName(pid_);
    // The process held its id from the pidfd's opening until now, so the
    // name read by id is its own.
    if (SendSignal(pidfd_, pid_, 0) != 0) {
      SetProcessError(errno);
      return std::nullopt;
    }
    if (name.empty()) {
      GetErrors().SetLastError(kInvalidParameter);
      return std::nullopt;
    }
    return name;
  }

  bool Terminate(std::uint32_t) override {
    if (SendSignal(pidfd_, pid_, SIGKILL) == 0) return true;
    GetErrors().SetLastError(posix::WinErrorFromErrno(errno));
    return false;
  }

 private:
  pid_t pid_;
  int pidfd_;
};

class PosixProcessTable final : public ProcessTable {
 public:
  std::optional<std::vector<ProcessEntry>> Snapshot() override {
    const auto listed = posix::ListProcesses();
    if (!listed) {
      GetErrors().SetLastError(posix::WinErrorFromErrno(errno));
      return std::nullopt;
    }
    std::vector<ProcessEntry> entries;
    entries.reserve(listed->size());
    for (const auto& entry : *listed) entries.push_back({static_cast<std::uint32_t>(entry.pid), entry.exeName});
    return entries;
  }

  std::uint32_t CurrentProcessId() override { return static_cast<std::uint32_t>(getpid()); }

  std::unique_ptr<ProcessObject> OpenForTermination(std::uint32_t id) override {
    const auto pid = static_cast<pid_t>(id);
    if (id == 0 || pid < 0) {
      GetErrors().SetLastError(kInvalidParameter);
      return nullptr;
    }
    const int pidfd = PidfdOpen(pid);
    if (pidfd < 0 && errno != ENOSYS) {
      SetProcessError(errno);
      return nullptr;
    }
    auto process = std::make_unique<PosixProcess>(pid, pidfd);
    // The right to end the process is checked when it is opened.
    if (SendSignal(pidfd, pid, 0) != 0) {
      SetProcessError(errno);
      return nullptr;
    }
    return process;
  }
};

}  // namespace

template <>
ProcessTable& Seam<ProcessTable>::Default() {
  static PosixProcessTable table;
  return table;
}

}  // namespace cvca::platform
