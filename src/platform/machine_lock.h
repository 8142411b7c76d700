#pragma once
#include <cstdint>
#include <string>

#include "platform/seam.h"

namespace cvca::platform {

// A machine-wide binary lock shared by every process of the agent: taken by
// a successful wait, given back by a signal from any process. Handles are
// opaque; 0 is none. Failing calls leave a Windows error number as the
// thread's last error.
class GlobalLock {
 public:
  using Handle = std::uintptr_t;
  static constexpr std::uint32_t kWaitTaken = 0;             // WAIT_OBJECT_0
  static constexpr std::uint32_t kWaitTimeout = 0x102;       // WAIT_TIMEOUT
  static constexpr std::uint32_t kWaitFailed = 0xFFFFFFFFu;  // WAIT_FAILED

  virtual ~GlobalLock() = default;
  // With mayCreate: creates the lock (free at first) with the access rules of
  // the SDDL text, or opens it when it exists. Without: opens an existing one.
  virtual Handle CreateOrOpen(const std::u16string& name, const std::u16string& sddl, bool mayCreate) = 0;
  // Tries to take the lock, waiting at most timeoutMs (0: just try).
  virtual std::uint32_t Wait(Handle handle, std::uint32_t timeoutMs) = 0;
  // Gives the lock back.
  virtual bool Signal(Handle handle) = 0;
  virtual void Close(Handle handle) = 0;
};

inline GlobalLock& GetGlobalLock() { return Get<GlobalLock>(); }

}  // namespace cvca::platform
