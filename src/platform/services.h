// The machine's service manager: open it, open one service, query, start,
// stop and delete it. Every failure stores a Windows error number as the
// thread's last error (GetErrors()).
#pragma once
#include <cstdint>
#include <memory>
#include <string_view>

#include "platform/seam.h"

namespace cvca::platform {

namespace service_state {
inline constexpr std::uint32_t kStopped = 1;
inline constexpr std::uint32_t kStartPending = 2;
inline constexpr std::uint32_t kStopPending = 3;
inline constexpr std::uint32_t kRunning = 4;
}  // namespace service_state

// The fields of the manager's process status record that the actions read.
struct ServiceStatus {
  std::uint32_t currentState = 0;
  std::uint32_t win32ExitCode = 0;
  std::uint32_t checkPoint = 0;
  std::uint32_t waitHint = 0;  // milliseconds
};

// One open service; closing it (destruction) releases the manager's handle.
class Service {
 public:
  virtual ~Service() = default;
  virtual bool QueryStatus(ServiceStatus& out) = 0;
  virtual bool RequestStart() = 0;  // no start arguments
  virtual bool RequestStop() = 0;   // the stop control
  virtual bool RequestDelete() = 0;
};

// One open connection to the service manager (all access).
class ServiceManagerConnection {
 public:
  virtual ~ServiceManagerConnection() = default;
  // Opens a service with all access; null with the reason as the last error.
  virtual std::unique_ptr<Service> OpenNamed(std::u16string_view name) = 0;
};

class ServiceManager {
 public:
  virtual ~ServiceManager() = default;
  // Connects to the local manager; null (last error set) when it cannot be opened.
  virtual std::unique_ptr<ServiceManagerConnection> Connect() = 0;
};

inline ServiceManager& GetServiceManager() { return Get<ServiceManager>(); }

}  // namespace cvca::platform
