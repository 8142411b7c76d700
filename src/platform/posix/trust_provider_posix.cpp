// Trust on POSIX: the portable Authenticode verifier on files opened here.
// A file is opened once and read through that one descriptor.
#include "platform/posix/trust_provider_posix.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>

#include "cvca/platform_config.h"
#include "platform/errors.h"
#include "platform/posix/errors_posix.h"
#include "platform/posix/unique_fd.h"

namespace cvca::platform {
namespace posix {
namespace {

// The open file: positioned reads through the one descriptor.
class FileImage final : public ImageReader {
 public:
  // Takes ownership of `fd`; `size` is the length seen at open, so later growth of the file is not
  // seen through Size().
  FileImage(int fd, std::size_t size) : fd_(fd), size_(size) {}

  std::size_t Size() const override { return size_; }
  // Loops because pread may return fewer bytes than asked. pread leaves the descriptor's offset
  // alone, so reads never disturb one another's position. For example, on a 100-byte file,
  // ReadAt(90, 16 bytes) gets 10 bytes, then 0, and returns false.
  bool ReadAt(std::size_t offset, std::span<std::uint8_t> out) override {
    std::size_t done = 0;
    while (done < out.size()) {
      const ssize_t n = pread(fd_.get(), out.data() + done, out.size() - done, static_cast<off_t>(offset + done));
      // An interrupted call read nothing, so it is simply retried.
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;  // a failure, or the file shrank
      done += static_cast<std::size_t>(n);
    }
    return true;
  }

 private:
  UniqueFd fd_;
  std::size_t size_;
};

class PosixImageFiles final : public ImageFiles {
 public:
  std::unique_ptr<ImageReader> Open(const std::string& path) override {
    // O_CLOEXEC keeps the descriptor out of programs started by exec; UniqueFd closes it on every
    // early return below.
    UniqueFd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) {
      GetErrors().SetLastError(WinErrorFromErrno(errno));
      return nullptr;
    }
    struct stat st {};
    int err = 0;
    if (fstat(fd.get(), &st) != 0) {
      err = errno;
    } else if (!S_ISREG(st.st_mode) || st.st_size < 0) {
      err = EISDIR;  // not a file to verify
    }
    if (err != 0) {
      GetErrors().SetLastError(WinErrorFromErrno(err));
      return nullptr;
    }
    // release() hands the descriptor to FileImage so that it is not closed here.
    return std::make_unique<FileImage>(fd.release(), static_cast<std::size_t>(st.st_size));
  }

  // The kernel's thread id from gettid, cut to 32 bits.
  std::uint32_t CurrentThreadId() override { return static_cast<std::uint32_t>(syscall(SYS_gettid)); }
};

}  // namespace

std::unique_ptr<ImageFiles> MakeImageFiles() { return std::make_unique<PosixImageFiles>(); }

std::unique_ptr<TrustProvider> MakeTrustProvider(bool systemRoots, const std::vector<std::string>& extraRoots) {
  return MakeAuthenticodeProvider(MakeImageFiles(), systemRoots, extraRoots);
}

}  // namespace posix

template <>
TrustProvider& Seam<TrustProvider>::Default() {
  // A function-local static is built once, even under concurrent first calls, and lives until
  // exit.
  static const std::unique_ptr<TrustProvider> provider = [] {
    std::vector<std::string> extra;
    // The configured extra root file is added only when its path is not empty.
    if (kTrustExtraRoot[0] != '\0') extra.emplace_back(kTrustExtraRoot);
    return posix::MakeTrustProvider(true, extra);
  }();
  return *provider;
}

}  // namespace cvca::platform
