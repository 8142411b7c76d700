// The owner of a kernel handle: closed once, when the owner goes.
#pragma once
#include <windows.h>

namespace cvca::platform::win32 {

class UniqueHandle {
 public:
  // Null and INVALID_HANDLE_VALUE both stand for no handle.
  explicit UniqueHandle(HANDLE handle = nullptr) : handle_(handle) {}
  ~UniqueHandle() {
    if (valid()) ::CloseHandle(handle_);
  }
  UniqueHandle(const UniqueHandle&) = delete;
  UniqueHandle& operator=(const UniqueHandle&) = delete;

  HANDLE get() const { return handle_; }
  bool valid() const { return handle_ != nullptr && handle_ != INVALID_HANDLE_VALUE; }

 private:
  HANDLE handle_;
};

}  // namespace cvca::platform::win32
