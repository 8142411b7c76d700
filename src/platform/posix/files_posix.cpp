/*
 * Implements the platform File and FileSystem interfaces with POSIX calls, and reports each
 * failure as a Windows error number set as the thread's last error. PosixFileSystem::Open picks
 * open flags from the OpenMode, checks what it opened with fstat, and passes the descriptor to a
 * PosixFile, whose UniqueFd closes it. Methods return false, null or nullopt on failure. Fail
 * reads errno, so it must run straight after the failing call, before anything else can change
 * errno. Seam<FileSystem>::Default hands out one function-local static PosixFileSystem.
 */
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <vector>

#include "platform/errors.h"
#include "platform/files.h"
#include "platform/posix/errors_posix.h"
#include "platform/posix/unique_fd.h"

namespace cvca::platform {
namespace {

using posix::SetLastErrorFromErrno;
using posix::UniqueFd;

// Lets a failing call end as "return Fail()" or "== 0 || Fail()", turning the current errno into
// the last error.
bool Fail() {
  SetLastErrorFromErrno(errno);
  return false;
}

// Gives the modification time in 100-nanosecond ticks since the Unix epoch: seconds times
// 10,000,000 plus nanoseconds divided by 100. For example, 2 s and 350 ns gives 20,000,003.
std::int64_t StampOf(const struct stat& st) {
  return static_cast<std::int64_t>(st.st_mtim.tv_sec) * 10000000 + st.st_mtim.tv_nsec / 100;
}


// Loops because write may take fewer bytes than asked. An interrupted call is retried, and any
// other error stops with the rest unwritten. A zero size writes nothing and succeeds.
bool WriteAll(int fd, const void* data, std::size_t size) {
  const auto* p = static_cast<const unsigned char*>(data);
  while (size > 0) {
    const ssize_t n = ::write(fd, p, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Fail();
    }
    p += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

class PosixFile final : public File {
 public:
  explicit PosixFile(int fd) : fd_(fd) {}

  // Makes a single read with no loop, so got may be less than size, and it is 0 at end of file.
  bool Read(void* buffer, std::size_t size, std::size_t& got) override {
    got = 0;
    for (;;) {
      const ssize_t n = ::read(fd_.get(), buffer, size);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return Fail();
      got = static_cast<std::size_t>(n);
      return true;
    }
  }
  // Reads at an absolute offset without moving the file position, looping until size bytes have
  // arrived or end of file is reached. An offset above LLONG_MAX would turn negative as off_t, so
  // it is refused before any read.
  bool ReadAt(std::uint64_t offset, void* buffer, std::size_t size, std::size_t& got) override {
    got = 0;
    if (offset > static_cast<std::uint64_t>(LLONG_MAX)) {
      GetErrors().SetLastError(win_error::kNegativeSeek);
      return false;
    }
    auto* p = static_cast<unsigned char*>(buffer);
    while (got < size) {
      const ssize_t n = ::pread(fd_.get(), p + got, size - got, static_cast<off_t>(offset + got));
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return Fail();
      if (n == 0) break;
      got += static_cast<std::size_t>(n);
    }
    return true;
  }
  bool Write(const void* data, std::size_t size) override { return WriteAll(fd_.get(), data, size); }
  bool Flush() override { return true; }  // writes are unbuffered
  // On success fsync returns 0; otherwise Fail records errno and the expression yields false.
  bool Sync() override { return ::fsync(fd_.get()) == 0 || Fail(); }
  bool Size(std::uint64_t& size) override {
    struct stat st {};
    if (::fstat(fd_.get(), &st) != 0) return Fail();
    size = static_cast<std::uint64_t>(st.st_size);
    return true;
  }
  bool Resize(std::uint64_t size) override {
    // A size above LLONG_MAX would turn negative as off_t, so it is refused instead of passed to
    // ftruncate.
    if (size > static_cast<std::uint64_t>(LLONG_MAX)) {
      GetErrors().SetLastError(win_error::kInvalidParameter);
      return false;
    }
    return ::ftruncate(fd_.get(), static_cast<off_t>(size)) == 0 || Fail();
  }
  bool Facts(FileFacts& facts) override {
    struct stat st {};
    if (::fstat(fd_.get(), &st) != 0) return Fail();
    if (S_ISREG(st.st_mode)) {
      facts.kind = FileKind::kRegular;
    } else if (S_ISLNK(st.st_mode)) {
      facts.kind = FileKind::kLink;
    } else if (S_ISDIR(st.st_mode)) {
      facts.kind = FileKind::kDirectory;
    } else {
      facts.kind = FileKind::kOther;
    }
    facts.links = static_cast<std::uint32_t>(st.st_nlink);
    facts.size = static_cast<std::uint64_t>(st.st_size);
    facts.modifiedStamp = StampOf(st);
    // The owner is compared with the effective user ID; a group or others bit counts for both the
    // write and the read flag.
    facts.ownerIsOther = st.st_uid != ::geteuid();
    facts.othersMayWrite = (st.st_mode & (S_IWGRP | S_IWOTH)) != 0;
    facts.othersMayRead = (st.st_mode & (S_IRGRP | S_IROTH)) != 0;
    return true;
  }
  bool GetAccess(AccessRules& rules) override {
    struct stat st {};
    if (::fstat(fd_.get(), &st) != 0) return Fail();
    // Keeps only the permission bits, so st_mode 0100644 gives 0644.
    rules.mode = static_cast<std::uint32_t>(st.st_mode & 0777);
    return true;
  }
  bool SetAccess(const AccessRules& rules) override {
    // Read, write and execute only: a set-user-ID, set-group-ID or sticky
    // bit is never handed on.
    return ::fchmod(fd_.get(), static_cast<mode_t>(rules.mode & 0777)) == 0 || Fail();
  }

 private:
  UniqueFd fd_;
};

// Examples: "a/b/c" gives "a/b", "c" gives ".", and "/c" gives "/".
std::string DirectoryOf(const std::string& path) {
  const auto slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// Syncs the directory that holds path so that a rename's new entry reaches the disk as well as the
// file's data.
bool SyncDirectoryOf(const std::string& path) {
  UniqueFd dir(::open(DirectoryOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.get() < 0) return Fail();
  // Some file systems refuse fsync on directories; the rename itself stands.
  if (::fsync(dir.get()) != 0 && errno != EINVAL && errno != EROFS) return Fail();
  return true;
}

class PosixFileSystem final : public FileSystem {
 public:
  std::unique_ptr<File> Open(const std::string& path, OpenMode mode) override {
    int flags = O_CLOEXEC;
    // New files get 0666 less the umask, except in append and create-new modes, which use
    // owner-only 0600.
    mode_t created = 0666;
    // Opened as what the name is: never through a link, never waiting for
    // the other end of a pipe. What it turned out to be, the caller judges.
    bool asItIs = true;
    switch (mode) {
      case OpenMode::kRead: flags |= O_RDONLY; asItIs = false; break;
      case OpenMode::kWriteTruncate: flags |= O_WRONLY | O_CREAT | O_TRUNC; asItIs = false; break;
      case OpenMode::kReadWrite: flags |= O_RDWR | O_CREAT; asItIs = false; break;
      case OpenMode::kAppend:
        flags |= O_RDWR | O_CREAT | O_APPEND;
        // Append, create-new, no-follow read, inspect and rewrite keep asItIs true; the three
        // ordinary modes clear it.
        created = 0600;
        break;
      case OpenMode::kCreateNew:
        flags |= O_WRONLY | O_CREAT | O_EXCL;
        created = 0600;
        break;
      case OpenMode::kReadNoFollow: flags |= O_RDONLY; break;
      case OpenMode::kInspect: flags |= O_PATH; break;
      case OpenMode::kRewrite: flags |= O_RDWR; break;
    }
    // O_NONBLOCK keeps open from waiting on a FIFO with no writer. O_PATH descriptors do no I/O,
    // so inspect skips it. O_NOCTTY keeps a terminal from becoming the controlling one.
    if (asItIs) flags |= O_NOFOLLOW | O_NOCTTY | (mode == OpenMode::kInspect ? 0 : O_NONBLOCK);
    int fd;
    do {
      fd = ::open(path.c_str(), flags, created);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
      // EEXIST comes from O_EXCL in create-new mode; ELOOP under O_NOFOLLOW means the last name is
      // a link.
      if (errno == EEXIST) {
        GetErrors().SetLastError(win_error::kFileExists);
      } else if (errno == ELOOP && (flags & O_NOFOLLOW) != 0) {
        GetErrors().SetLastError(win_error::kStoppedOnSymlink);  // a link where a file was expected
      } else {
        Fail();
      }
      return nullptr;
    }
    // From here on, every early return closes the descriptor through owner.
    UniqueFd owner(fd);
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
      Fail();
      return nullptr;
    }
    // Ordinary modes refuse a directory as access denied; as-it-is modes return it for the caller
    // to judge.
    if (!asItIs && S_ISDIR(st.st_mode)) {
      GetErrors().SetLastError(win_error::kAccessDenied);
      return nullptr;
    }
    // A regular file is set back to blocking so later reads and writes behave normally; if fcntl
    // fails, the flag is left as it was.
    if ((flags & O_NONBLOCK) != 0 && S_ISREG(st.st_mode)) {
      const int status = ::fcntl(fd, F_GETFL);
      if (status >= 0) (void)::fcntl(fd, F_SETFL, status & ~O_NONBLOCK);
    }
    return std::make_unique<PosixFile>(owner.release());
  }

  bool Stat(const std::string& path, FileInfo& info) override {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return Fail();
    info.isDirectory = S_ISDIR(st.st_mode);
    info.size = static_cast<std::uint64_t>(st.st_size);
    info.modifiedStamp = StampOf(st);
    return true;
  }

  // The destination gets the source's permission bits less the umask. Without failIfExists, an
  // existing destination is truncated and overwritten. A failure part way leaves the bytes already
  // written in the destination.
  bool Copy(const std::string& from, const std::string& to, bool failIfExists) override {
    UniqueFd in(::open(from.c_str(), O_RDONLY | O_CLOEXEC));
    if (in.get() < 0) return Fail();
    struct stat st {};
    if (::fstat(in.get(), &st) != 0) return Fail();
    if (S_ISDIR(st.st_mode)) {
      GetErrors().SetLastError(win_error::kAccessDenied);
      return false;
    }
    const int flags = O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | (failIfExists ? O_EXCL : 0);
    UniqueFd out(::open(to.c_str(), flags, st.st_mode & 0777));
    if (out.get() < 0) {
      if (errno == EEXIST) {
        GetErrors().SetLastError(win_error::kFileExists);
        return false;
      }
      return Fail();
    }
    std::vector<unsigned char> buffer(1 << 16);
    for (;;) {
      const ssize_t n = ::read(in.get(), buffer.data(), buffer.size());
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return Fail();
      if (n == 0) break;
      if (!WriteAll(out.get(), buffer.data(), static_cast<std::size_t>(n))) return false;
    }
    return true;
  }

  bool Move(const std::string& from, const std::string& to) override {
#ifdef SYS_renameat2
    // RENAME_NOREPLACE makes the kernel refuse to overwrite an existing target in the same step as
    // the rename.
    if (::syscall(SYS_renameat2, AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), 1u /* RENAME_NOREPLACE */) == 0) {
      return true;
    }
    // ENOSYS or EINVAL means the kernel or file system lacks renameat2, so the plain path below is
    // used instead.
    if (errno != ENOSYS && errno != EINVAL) {
      if (errno == EEXIST) {
        GetErrors().SetLastError(win_error::kAlreadyExists);
        return false;
      }
      return Fail();
    }
#endif
    struct stat st {};
    // lstat makes a dangling link at the target count as existing.
    if (::lstat(to.c_str(), &st) == 0) {
      GetErrors().SetLastError(win_error::kAlreadyExists);
      return false;
    }
    return ::rename(from.c_str(), to.c_str()) == 0 || Fail();
  }

  bool Replace(const std::string& from, const std::string& to) override {
    // Overwrites any existing target, then makes the new directory entry durable.
    if (::rename(from.c_str(), to.c_str()) != 0) return Fail();
    return SyncDirectoryOf(to);
  }

  bool Remove(const std::string& path) override { return ::unlink(path.c_str()) == 0 || Fail(); }
  bool MakeDirectory(const std::string& path) override { return ::mkdir(path.c_str(), 0777) == 0 || Fail(); }
  bool RemoveEmptyDirectory(const std::string& path) override { return ::rmdir(path.c_str()) == 0 || Fail(); }

  std::optional<std::string> CurrentDirectory() override {
    std::vector<char> buffer(4096);
    // Doubles the buffer on ERANGE for at most eight tries, from 4096 bytes up to 524,288.
    for (int attempt = 0; attempt < 8; ++attempt) {
      if (::getcwd(buffer.data(), buffer.size()) != nullptr) return std::string(buffer.data());
      if (errno != ERANGE) break;
      buffer.resize(buffer.size() * 2);
    }
    Fail();
    return std::nullopt;
  }

  bool ChangeDirectory(const std::string& path) override {
    if (path.empty()) {
      GetErrors().SetLastError(win_error::kInvalidName);
      return false;
    }
    return ::chdir(path.c_str()) == 0 || Fail();
  }

  // Works on text alone, without resolving links. For example, cwd "/home/u" and path
  // "a/./../b//c" join to "/home/u/a/./../b//c". The parts home, u and a are pushed, "." is
  // skipped, ".." pops a, b is pushed, the empty part is skipped and c is pushed, giving
  // "/home/u/b/c".
  std::optional<std::string> FullPath(const std::string& path) override {
    std::string joined;
    if (!path.empty() && path[0] == '/') {
      joined = path;
    } else {
      auto cwd = CurrentDirectory();
      if (!cwd) return std::nullopt;
      joined = *cwd + "/" + path;
    }
    // Lexical clean-up of "." and "..", as GetFullPathName does.
    std::vector<std::string> parts;
    std::size_t start = 0;
    // Uses <= so the part after the last slash is handled; start ends at size plus 1.
    while (start <= joined.size()) {
      auto end = joined.find('/', start);
      if (end == std::string::npos) end = joined.size();
      std::string part = joined.substr(start, end - start);
      if (part == "..") {
        // A ".." at the root stays there, so "/.." gives "/".
        if (!parts.empty()) parts.pop_back();
      } else if (!part.empty() && part != ".") {
        parts.push_back(std::move(part));
      }
      start = end + 1;
    }
    std::string full;
    for (const auto& part : parts) full += "/" + part;
    return full.empty() ? std::string("/") : full;
  }

  std::optional<std::string> ProgramPath() override {
    std::vector<char> buffer(4096);
    for (int attempt = 0; attempt < 8; ++attempt) {
      // readlink neither adds a terminator nor reports truncation, so a result that fills the
      // buffer may be cut short. The buffer is then doubled, and only n below the buffer size
      // proves the path fit.
      const ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
      if (n < 0) break;
      if (static_cast<std::size_t>(n) < buffer.size()) return std::string(buffer.data(), static_cast<std::size_t>(n));
      buffer.resize(buffer.size() * 2);
    }
    Fail();
    return std::nullopt;
  }
};

}  // namespace

template <>
FileSystem& Seam<FileSystem>::Default() {
  static PosixFileSystem fileSystem;
  return fileSystem;
}

}  // namespace cvca::platform
