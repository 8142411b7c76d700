// The machine-wide lock as flock on a file in the system's lock directory.
// The kernel drops the lock when its holder dies; the file is usable by
// every local user, as the lock's access rules on Windows allow.
#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <map>
#include <mutex>

#include "frame/unicode.h"
#include "platform/global_lock.h"
#include "platform/posix/errors_posix.h"

namespace cvca::platform {
namespace {

class PosixGlobalLock final : public GlobalLock {
 public:
  Handle CreateOrOpen(const std::u16string& name, const std::u16string&, bool mayCreate) override {
    const std::string path = PathFor(name);
    int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC | (mayCreate ? O_CREAT : 0), 0666);
    if (fd < 0) {
      posix::SetLastErrorFromErrno(errno);
      return 0;
    }
    if (mayCreate) {
      // Whoever created it, every local user may take it (the umask aside).
      struct stat st {};
      if (::fstat(fd, &st) == 0 && (st.st_mode & 0666) != 0666 && st.st_uid == ::geteuid()) (void)::fchmod(fd, 0666);
    }
    std::lock_guard<std::mutex> guard(mutex_);
    held_[fd] = false;
    return static_cast<Handle>(fd) + 1;
  }

  std::uint32_t Wait(Handle handle, std::uint32_t timeoutMs) override {
    for (std::uint32_t waited = 0;; waited += 10) {
      const std::uint32_t result = TryTake(handle);
      if (result != kWaitTimeout || waited >= timeoutMs) return result;
      timespec pause{0, 10 * 1000000L};
      ::nanosleep(&pause, nullptr);
    }
  }

  bool Signal(Handle handle) override {
    std::lock_guard<std::mutex> guard(mutex_);
    const auto it = held_.find(Fd(handle));
    if (handle == 0 || it == held_.end()) {
      posix::SetLastErrorFromErrno(EBADF);
      return false;
    }
    if (it->second) {
      (void)::flock(it->first, LOCK_UN);
      it->second = false;
    }
    return true;
  }

  void Close(Handle handle) override {
    std::lock_guard<std::mutex> guard(mutex_);
    const auto it = held_.find(Fd(handle));
    if (handle == 0 || it == held_.end()) return;
    ::close(it->first);  // drops the flock with the last descriptor
    held_.erase(it);
  }

 private:
  static int Fd(Handle handle) { return static_cast<int>(handle - 1); }

  static std::string PathFor(const std::u16string& name) {
    std::string base = cvca::Utf16ToUtf8(name);
    if (base.rfind("Global\\", 0) == 0) base.erase(0, 7);
    for (char& c : base) {
      if (c == '\\' || c == '/') c = '_';
    }
    struct stat st {};
    const char* directory = ::stat("/run/lock", &st) == 0 && S_ISDIR(st.st_mode) ? "/run/lock" : "/tmp";
    return std::string(directory) + "/" + base + ".lock";
  }

  // One process holds the lock at most once: a second taker in the same
  // process waits as it would for another process.
  std::uint32_t TryTake(Handle handle) {
    std::lock_guard<std::mutex> guard(mutex_);
    const auto it = held_.find(Fd(handle));
    if (handle == 0 || it == held_.end()) {
      posix::SetLastErrorFromErrno(EBADF);
      return kWaitFailed;
    }
    if (it->second) return kWaitTimeout;
    for (;;) {
      if (::flock(it->first, LOCK_EX | LOCK_NB) == 0) {
        it->second = true;
        return kWaitTaken;
      }
      if (errno == EINTR) continue;
      if (errno == EWOULDBLOCK) return kWaitTimeout;
      posix::SetLastErrorFromErrno(errno);
      return kWaitFailed;
    }
  }

  std::mutex mutex_;
  std::map<int, bool> held_;  // descriptor -> taken by this process
};

}  // namespace

template <>
GlobalLock& Seam<GlobalLock>::Default() {
  static PosixGlobalLock lock;
  return lock;
}

}  // namespace cvca::platform
