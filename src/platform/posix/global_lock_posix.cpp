// The machine-wide lock as flock on a file in the system's lock directory.
// The kernel drops the lock when its holder dies; the file is usable by
// every local user, as the lock's access rules on Windows allow.
#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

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
    Slot* slot = Find(-1);
    if (slot == nullptr) {
      ::close(fd);
      posix::SetLastErrorFromErrno(EMFILE);
      return 0;
    }
    *slot = Slot{fd, false};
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
    Slot* slot = handle == 0 ? nullptr : Find(Fd(handle));
    if (slot == nullptr) {
      posix::SetLastErrorFromErrno(EBADF);
      return false;
    }
    if (slot->held) {
      (void)::flock(slot->fd, LOCK_UN);
      slot->held = false;
    }
    return true;
  }

  void Close(Handle handle) override {
    std::lock_guard<std::mutex> guard(mutex_);
    Slot* slot = handle == 0 ? nullptr : Find(Fd(handle));
    if (slot == nullptr) return;
    ::close(slot->fd);  // drops the flock with the last descriptor
    *slot = Slot{};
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
    Slot* slot = handle == 0 ? nullptr : Find(Fd(handle));
    if (slot == nullptr) {
      posix::SetLastErrorFromErrno(EBADF);
      return kWaitFailed;
    }
    if (slot->held) return kWaitTimeout;
    for (;;) {
      if (::flock(slot->fd, LOCK_EX | LOCK_NB) == 0) {
        slot->held = true;
        return kWaitTaken;
      }
      if (errno == EINTR) continue;
      if (errno == EWOULDBLOCK) return kWaitTimeout;
      posix::SetLastErrorFromErrno(errno);
      return kWaitFailed;
    }
  }

  // An open lock file and whether this process holds its lock. A process
  // keeps one handle for all its stores; a few slots are plenty.
  struct Slot {
    int fd = -1;
    bool held = false;
  };
  Slot* Find(int fd) {
    for (Slot& slot : slots_) {
      if (slot.fd == fd) return &slot;
    }
    return nullptr;
  }

  std::mutex mutex_;
  Slot slots_[32];
};

}  // namespace

template <>
GlobalLock& Seam<GlobalLock>::Default() {
  static PosixGlobalLock lock;
  return lock;
}

}  // namespace cvca::platform
