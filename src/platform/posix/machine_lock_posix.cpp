// The machine-wide lock as flock on a file in a folder of its own under the
// system's lock directory. The kernel drops the lock when its holder dies;
// the file is usable by every local user, as the lock's access rules on
// Windows allow.
//
// The process that makes the lock runs as root, in a lock directory that
// every user may write: nothing in it is trusted by its name. The folder is
// opened without following a link and must belong to root (or to this
// process's user) and be writable by its owner only; the lock file likewise
// is opened without following a link and must be a regular file of such an
// owner. Only a file this call created gets its mode changed.
//
// Another user may take the folder's name first (a folder of their own, a
// link, a file). A process that may make the lock does not give up on the
// name then: it moves whatever stands there aside, under a new unique name
// beside it, and puts a folder of its own in its place in the same step.
// What was moved is never followed, opened or deleted; it stays for its
// owner. Moving aside happens under an flock on the parent folder, so that
// two makers never each move the other's new folder away; a maker waits for
// it a bounded time.
#include "platform/posix/machine_lock_posix.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <mutex>

#include "base/utf.h"
#include "platform/errors.h"
#include "platform/posix/errors_posix.h"
#include "platform/posix/unique_fd.h"

namespace cvca::platform {
namespace {

constexpr char kFolderName[] = "corvane";

using posix::UniqueFd;

bool TrustedOwner(const struct stat& st) { return st.st_uid == 0 || st.st_uid == ::geteuid(); }

// A folder of the locks: a folder (not a link) of a trusted owner that
// nobody else may write.
bool TrustedFolder(const struct stat& st) { return S_ISDIR(st.st_mode) && TrustedOwner(st) && (st.st_mode & 022) == 0; }

bool SameEntry(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

void Pause(long milliseconds) {
  timespec pause{0, milliseconds * 1000000L};
  ::nanosleep(&pause, nullptr);
}

// Holds an flock on the parent folder for the span of one move aside.
class ParentHold {
 public:
  // Tries for about a second: a maker holds it only for a few calls.
  explicit ParentHold(int parent) {
    for (int tries = 0; tries < 100; ++tries) {
      if (::flock(parent, LOCK_EX | LOCK_NB) == 0) {
        parent_ = parent;
        return;
      }
      if (errno != EWOULDBLOCK && errno != EINTR) return;
      Pause(10);
    }
  }
  ~ParentHold() {
    if (parent_ >= 0) (void)::flock(parent_, LOCK_UN);
  }
  ParentHold(const ParentHold&) = delete;
  ParentHold& operator=(const ParentHold&) = delete;
  bool held() const { return parent_ >= 0; }

 private:
  int parent_ = -1;
};

// A new name beside `leaf` that nobody can guess: "leaf.<8 random letters>".
bool UniqueName(const std::string& leaf, std::string& out) {
  unsigned char random[8];
  if (::getrandom(random, sizeof random, 0) != static_cast<ssize_t>(sizeof random)) return false;
  out = leaf + ".";
  for (const unsigned char r : random) out.push_back(static_cast<char>('a' + r % 26));
  return true;
}

// Refusals read as access denied; a link where the lock belongs is one.
void SetOpenError(int err) {
  if (err == ELOOP) {
    GetErrors().SetLastError(win_error::kAccessDenied);
  } else {
    posix::SetLastErrorFromErrno(err);
  }
}

int Refuse() {
  GetErrors().SetLastError(win_error::kAccessDenied);
  return -1;
}

class PosixGlobalLock final : public GlobalLock {
 public:
  explicit PosixGlobalLock(std::string directory) : directory_(std::move(directory)) {}

  Handle CreateOrOpen(const std::u16string& name, const std::u16string&, bool mayCreate) override {
    const UniqueFd folder(OpenFolder(mayCreate));
    if (folder.get() < 0) return 0;
    UniqueFd file(OpenFile(folder.get(), FileName(name), mayCreate));
    if (file.get() < 0) return 0;
    std::lock_guard<std::mutex> guard(mutex_);
    const int fd = file.release();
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

  static std::string FileName(const std::u16string& name) {
    std::string base = Utf16ToUtf8(name);
    if (base.rfind("Global\\", 0) == 0) base.erase(0, 7);
    for (char& c : base) {
      if (c == '\\' || c == '/') c = '_';
    }
    return base + ".lock";
  }

  // The folder of the lock files, made when missing and allowed; -1 with
  // the last error when it is missing or cannot be trusted.
  int OpenFolder(bool mayCreate) const {
    const std::size_t slash = directory_.find_last_of('/');
    const std::string parentPath = slash == std::string::npos ? "." : slash == 0 ? "/" : directory_.substr(0, slash);
    const std::string leaf = slash == std::string::npos ? directory_ : directory_.substr(slash + 1);
    const UniqueFd parent(::open(parentPath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (parent.get() < 0) {
      SetOpenError(errno);
      return -1;
    }
    // A parent that others may write must keep them from renaming our folder.
    struct stat st {};
    if (::fstat(parent.get(), &st) != 0 || !TrustedOwner(st) || ((st.st_mode & 022) != 0 && (st.st_mode & S_ISVTX) == 0)) {
      return Refuse();
    }
    constexpr int kFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
    UniqueFd folder(::openat(parent.get(), leaf.c_str(), kFlags));
    if (folder.get() < 0 && errno == ENOENT && mayCreate) {
      if (::mkdirat(parent.get(), leaf.c_str(), 0755) == 0) {
        folder.reset(::openat(parent.get(), leaf.c_str(), kFlags));
        if (folder.get() >= 0) (void)::fchmod(folder.get(), 0755);  // the umask aside
      } else if (errno == EEXIST) {
        folder.reset(::openat(parent.get(), leaf.c_str(), kFlags));
      }
    }
    if (folder.get() < 0) {
      const int err = errno;
      // A link or a file where the folder belongs: a maker moves it aside.
      if (mayCreate && (err == ELOOP || err == ENOTDIR)) return MoveAsideAndMake(parent.get(), leaf);
      SetOpenError(err == ENOTDIR ? ELOOP : err);
      return -1;
    }
    if (::fstat(folder.get(), &st) != 0 || !TrustedFolder(st)) {
      // Another user's folder, or one others may write.
      if (mayCreate) {
        folder.reset();
        return MoveAsideAndMake(parent.get(), leaf);
      }
      return Refuse();
    }
    return folder.release();
  }

  // Puts a new folder of this process at `leaf` in place of what stands
  // there, which moves to a unique name beside it; the new folder, or -1
  // with the last error. Under the parent's flock, what stands at the name
  // is looked at again first: another maker may have put its folder there.
  static int MoveAsideAndMake(int parent, const std::string& leaf) {
    const ParentHold hold(parent);
    if (!hold.held()) return Refuse();
    constexpr int kFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
    for (int round = 0; round < 3; ++round) {
      struct stat there {};
      if (::fstatat(parent, leaf.c_str(), &there, AT_SYMLINK_NOFOLLOW) == 0 && TrustedFolder(there)) {
        UniqueFd folder(::openat(parent, leaf.c_str(), kFlags));
        struct stat st {};
        if (folder.get() >= 0 && ::fstat(folder.get(), &st) == 0 && SameEntry(st, there) && TrustedFolder(st)) {
          return folder.release();
        }
        continue;  // changed meanwhile: look again
      }
      // The new folder, made under a unique name. Its group may write it
      // until it stands at `leaf` for good, so that no process takes it for
      // the lock's folder while it might still be taken back.
      std::string staged;
      UniqueFd folder;
      for (int tries = 0; tries < 8 && folder.get() < 0; ++tries) {
        if (!UniqueName(leaf, staged)) break;
        if (::mkdirat(parent, staged.c_str(), 0700) == 0) {
          folder.reset(::openat(parent, staged.c_str(), kFlags));
          if (folder.get() < 0) return Fail(errno);
        } else if (errno != EEXIST) {
          return Fail(errno);
        }
      }
      struct stat made {};
      if (folder.get() < 0 || ::fstat(folder.get(), &made) != 0 || ::fchmod(folder.get(), 0775) != 0) {
        return Refuse();
      }
      const auto removeStaged = [&] {
        struct stat st {};
        if (::fstatat(parent, staged.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && SameEntry(st, made)) {
          (void)::unlinkat(parent, staged.c_str(), AT_REMOVEDIR);
        }
      };
      // One step: the new folder at `leaf`, what stood there at the unique name.
      if (::renameat2(parent, staged.c_str(), parent, leaf.c_str(), RENAME_EXCHANGE) != 0) {
        const int err = errno;
        if (err == ENOENT && ::renameat2(parent, staged.c_str(), parent, leaf.c_str(), RENAME_NOREPLACE) == 0) {
          return Settle(folder);  // it went meanwhile: the name was free
        }
        removeStaged();
        if (err == ENOENT || err == EEXIST) continue;
        return Fail(err);
      }
      struct stat moved {};
      if (::fstatat(parent, staged.c_str(), &moved, AT_SYMLINK_NOFOLLOW) == 0 && TrustedFolder(moved)) {
        // A maker that does not wait for the flock put a folder there just
        // now, which may be in use already: it goes back.
        if (::renameat2(parent, staged.c_str(), parent, leaf.c_str(), RENAME_EXCHANGE) != 0) return Fail(errno);
        removeStaged();
        continue;
      }
      return Settle(folder);
    }
    return Refuse();
  }

  // The new folder at its place for good: only its owner writes it now.
  static int Settle(UniqueFd& folder) {
    if (::fchmod(folder.get(), 0755) != 0) return Fail(errno);
    return folder.release();
  }

  static int Fail(int err) {
    posix::SetLastErrorFromErrno(err);
    return -1;
  }

  // The lock file in the folder: made new (mode 0666) when allowed and
  // missing, else the existing one; -1 with the last error when it is
  // missing or cannot be trusted.
  static int OpenFile(int folder, const std::string& name, bool mayCreate) {
    constexpr int kFlags = O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
    UniqueFd file;
    if (mayCreate) {
      file.reset(::openat(folder, name.c_str(), kFlags | O_CREAT | O_EXCL, 0666));
      // Every local user may take it, whatever the umask.
      if (file.get() >= 0 && ::fchmod(file.get(), 0666) != 0) {
        posix::SetLastErrorFromErrno(errno);
        return -1;
      }
    }
    if (file.get() < 0 && (!mayCreate || errno == EEXIST)) file.reset(::openat(folder, name.c_str(), kFlags));
    if (file.get() < 0) {
      SetOpenError(errno);
      return -1;
    }
    struct stat st {};
    if (::fstat(file.get(), &st) != 0 || !S_ISREG(st.st_mode) || !TrustedOwner(st) || st.st_nlink != 1) return Refuse();
    return file.release();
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

  const std::string directory_;
  std::mutex mutex_;
  Slot slots_[32];
};

}  // namespace

namespace posix {

std::string DefaultLockDirectory() {
  for (const char* parent : {"/run/lock", "/var/lock"}) {
    struct stat st {};
    if (::stat(parent, &st) == 0 && S_ISDIR(st.st_mode)) return std::string(parent) + "/" + kFolderName;
  }
  return std::string("/tmp/") + kFolderName;
}

std::unique_ptr<GlobalLock> MakeGlobalLock(std::string directory) {
  return std::make_unique<PosixGlobalLock>(std::move(directory));
}

}  // namespace posix

template <>
GlobalLock& Seam<GlobalLock>::Default() {
  static const std::unique_ptr<GlobalLock> lock = posix::MakeGlobalLock(posix::DefaultLockDirectory());
  return *lock;
}

}  // namespace cvca::platform
