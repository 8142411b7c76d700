/*
 * Owns one file descriptor and closes it on destruction or reset; copying is deleted, so no copy
 * can close it a second time.
 */
#pragma once

#include <unistd.h>

namespace cvca::platform::posix {

// A file descriptor closed at scope exit.
class UniqueFd {
 public:
  explicit UniqueFd(int fd = -1) : fd_(fd) {}
  ~UniqueFd() { reset(); }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  int get() const { return fd_; }
  void reset(int fd = -1) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }
  // Gives up ownership without closing; the caller must close the result.
  int release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }

 private:
  int fd_;
};

}  // namespace cvca::platform::posix
