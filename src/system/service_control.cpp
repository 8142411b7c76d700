/*
 * Controls a named service through the platform service manager: checks that it exists, starts it,
 * stops it or asks for its deletion, and logs each step. Each entry point opens its own manager
 * connection and service handle in an OpenedService, queries the status and issues one request.
 * For start and stop, it then hands the status to WaitWhilePending, which sleeps and re-queries
 * until the wait ends.
 */
#include "system/service_control.h"

#include <memory>
#include <string_view>

#include "frame/install_log.h"
#include "platform/clock.h"
#include "platform/errors.h"

namespace cvca::system {
namespace {

using platform::Service;
using platform::ServiceManagerConnection;
using platform::ServiceStatus;
namespace state = platform::service_state;

constexpr std::uint32_t kServiceDoesNotExist = platform::win_error::kServiceDoesNotExist;
constexpr std::uint32_t kTimeout = platform::win_error::kTimeout;

// A null name becomes an empty view, so OpenNamed gets an empty view instead of a null pointer.
std::u16string_view NameOf(const char16_t* name) { return name == nullptr ? std::u16string_view() : name; }

// The manager connection and the service, closed service first.
struct OpenedService {
  std::unique_ptr<ServiceManagerConnection> manager;
  std::unique_ptr<Service> service;
  // The explicit resets close the service handle before the manager connection, whatever the order
  // of the member declarations.
  ~OpenedService() {
    service.reset();
    manager.reset();
  }
};

// The line that names the overall limit, written when the wait gave up on a
// service that was still making progress.
void LogWaitLimit(const char16_t* action, std::uint32_t waitLimitMs) {
  // Sets the last error to the timeout code before logging, so the error state read afterwards is
  // the timeout.
  platform::GetErrors().SetLastError(kTimeout);
  InstallLog::ErrorW(u"%s: gave up waiting for the service after the limit of %u ms\r", action, waitLimitMs);
}

}  // namespace

std::uint32_t ServiceWaitDelay(std::uint32_t waitHintMs) {
  // A 30000 ms hint gives 3000 ms. A 5000 ms hint gives 500, raised to 1000. A 200000 ms hint
  // gives 20000, lowered to 10000. A zero hint gives 1000.
  std::uint32_t delay = waitHintMs / 10;
  if (delay < 1000) {
    delay = 1000;
  } else if (delay > 10000) {
    delay = 10000;
  }
  return delay;
}

WaitEnd WaitWhilePending(Service& service, ServiceStatus& status, std::uint32_t pendingState,
                         const char16_t* queryFailedLine, std::uint32_t waitLimitMs) {
  auto& clock = platform::GetClock();
  // Ticks are compared only through unsigned differences, so a counter wrap still yields the
  // elapsed milliseconds.
  const std::uint32_t waitStart = clock.TickCount();
  std::uint32_t lastProgressTick = waitStart;
  std::uint32_t lastCheckPoint = status.checkPoint;
  while (status.currentState == pendingState) {
    clock.Sleep(ServiceWaitDelay(status.waitHint));
    ServiceStatus next;
    if (!service.QueryStatus(next)) {
      InstallLog::ErrorW(queryFailedLine);
      return WaitEnd::kQueryFailed;
    }
    // The caller's status takes each successful query, so every return leaves it holding the last
    // good one.
    status = next;
    const std::uint32_t now = clock.TickCount();
    // A rise of the check point restarts the stall timer. Without a rise for longer than the
    // latest wait hint, the wait ends as stalled, even if the state has just changed.
    if (status.checkPoint > lastCheckPoint) {
      lastProgressTick = now;
      lastCheckPoint = status.checkPoint;
    } else if (now - lastProgressTick > status.waitHint) {
      return WaitEnd::kStalled;
    }
    // A service that keeps raising its check point would otherwise hold the
    // installer forever.
    if (status.currentState == pendingState && now - waitStart >= waitLimitMs) return WaitEnd::kLimit;
  }
  return WaitEnd::kLeftPending;
}

// Returns 1 when the service opens and 0 when it does not exist. Returns -1 without a manager
// connection, and otherwise the last error of the failed open, cast.
std::int32_t ServiceExists(const char16_t* name) {
  InstallLog::TraceW(TRACE_INSTALL, u"caServiceExists: checking for %s\r", name);
  OpenedService opened;
  opened.manager = platform::GetServiceManager().Connect();
  if (!opened.manager) {
    InstallLog::ErrorW(u"caServiceExists: OpenSCManager failed\r");
    return -1;
  }
  opened.service = opened.manager->OpenNamed(NameOf(name));
  if (opened.service) return 1;
  const std::uint32_t error = platform::GetErrors().GetLastError();
  if (error == kServiceDoesNotExist) {
    InstallLog::ErrorW(u"caServiceExists: Service does not exist\r");
    return 0;
  }
  return static_cast<std::int32_t>(error);
}

std::int32_t ServiceStart(const char16_t* name, std::uint32_t waitLimitMs) {
  InstallLog::TraceW(TRACE_INSTALL, u"caServiceStart: in RunService %s\r", name);
  OpenedService opened;
  opened.manager = platform::GetServiceManager().Connect();
  if (!opened.manager) {
    InstallLog::ErrorW(u"caServiceStart: OpenSCManager failed\r");
    return -1;
  }
  opened.service = opened.manager->OpenNamed(NameOf(name));
  if (!opened.service) {
    InstallLog::ErrorW(u"caServiceStart: OpenService failed %s\r", name);
    return -1;
  }
  Service& service = *opened.service;

  InstallLog::TraceW(TRACE_INSTALL, u"caServiceStart: Checking current service status\r");
  ServiceStatus status;
  if (!service.QueryStatus(status)) {
    InstallLog::ErrorW(u"caServiceStart: QueryServiceStatusEx failed\r");
    return -1;
  }
  // A running service is stopped first through ServiceStop, which opens its own connection while
  // these stay open.
  if (status.currentState == state::kRunning) {
    InstallLog::TraceW(TRACE_INSTALL, u"caServiceStart: Service is already running\r");
    if (ServiceStop(name, waitLimitMs) != 0) {
      InstallLog::ErrorW(u"caServiceStart: Unable to stop service\r");
      return -1;
    }
  }

  InstallLog::TraceW(TRACE_INSTALL, u"caServiceStart: Starting Service\r");
  if (!service.RequestStart()) {
    InstallLog::ErrorW(u"caServiceStart: StartService failed\r");
    return -1;
  }
  InstallLog::TraceW(TRACE_INSTALL, u"caServiceStart: Service Starting\r");
  // Re-queried so that the wait starts from the state after the request, not the state read before
  // it.
  if (!service.QueryStatus(status)) {
    InstallLog::TraceW(TRACE_INSTALL, u"caServiceStart: QueryServiceStatusEx failed\r");
    return -1;
  }

  const WaitEnd end = WaitWhilePending(service, status, state::kStartPending,
                                       u"caServiceStart: QueryServiceStatusEx failed", waitLimitMs);
  // Success rests on the final state alone, since a wait that ended as stalled can still leave the
  // service running.
  if (status.currentState == state::kRunning) {
    InstallLog::TraceW(TRACE_INSTALL, u"caServiceStart: Service started\r");
    return 0;
  }
  // Only a run-out limit gets its own line; the other endings are told apart only by the state
  // dump below.
  if (end == WaitEnd::kLimit) LogWaitLimit(u"caServiceStart", waitLimitMs);
  InstallLog::ErrorW(u"caServiceStart: Service failed to start\r");
  InstallLog::ErrorW(u"\tCurrent State: %d Exit Code: %d Check Point: %d Wait Hint: %d\r", status.currentState,
                     status.win32ExitCode, status.checkPoint, status.waitHint);
  return -1;
}

std::int32_t ServiceStop(const char16_t* name, std::uint32_t waitLimitMs) {
  InstallLog::TraceW(TRACE_INSTALL, u"caServiceStop: in caServiceStop %s\r", name);
  OpenedService opened;
  opened.manager = platform::GetServiceManager().Connect();
  if (!opened.manager) {
    InstallLog::ErrorW(u"caServiceStop: OpenSCManager failed\r");
    return -1;
  }
  opened.service = opened.manager->OpenNamed(NameOf(name));
  if (!opened.service) {
    InstallLog::ErrorW(u"caServiceStop: OpenService failed\r");
    return -1;
  }
  Service& service = *opened.service;

  ServiceStatus status;
  if (!service.QueryStatus(status)) {
    InstallLog::ErrorW(u"caServiceStop: QueryServiceStatusEx failed\r");
    return -1;
  }
  // An already stopped service counts as success without a stop request.
  if (status.currentState == state::kStopped) {
    InstallLog::ErrorW(u"caServiceStop: Service is already stopped\r");
    return 0;
  }
  InstallLog::TraceW(TRACE_INSTALL, u"caServiceStop: Stopping Service\r");
  if (!service.RequestStop()) {
    InstallLog::ErrorW(u"caServiceStop: ControlService failed\r");
    return -1;
  }
  InstallLog::TraceW(TRACE_INSTALL, u"caServiceStop: Service Stopping\r");
  if (!service.QueryStatus(status)) {
    InstallLog::ErrorW(u"caServiceStop: QueryServiceStatusEx failed\r");
    return -1;
  }

  const WaitEnd end = WaitWhilePending(service, status, state::kStopPending,
                                       u"caServiceStop: QueryServiceStatusEx failed\r", waitLimitMs);
  if (status.currentState == state::kStopped) {
    InstallLog::TraceW(TRACE_INSTALL, u"caServiceStop: Service stopped\r");
    return 0;
  }
  if (end == WaitEnd::kLimit) LogWaitLimit(u"caServiceStop", waitLimitMs);
  InstallLog::ErrorW(u"caServiceStop: Service failed to stop\r");
  InstallLog::ErrorW(u"Current State: %d Exit Code: %d Check Point: %d Wait Hint: %d\r", status.currentState,
                     status.win32ExitCode, status.checkPoint, status.waitHint);
  return -1;
}

std::int32_t ServiceUninstall(const char16_t* name) {
  InstallLog::TraceW(TRACE_INSTALL, u"caServiceUninstall: in caServiceUninstall\r");
  OpenedService opened;
  opened.manager = platform::GetServiceManager().Connect();
  if (!opened.manager) {
    InstallLog::ErrorW(u"caServiceUninstall: OpenSCManager failed\r");
    return 1;
  }
  opened.service = opened.manager->OpenNamed(NameOf(name));
  if (!opened.service) {
    InstallLog::ErrorW(u"caServiceUninstall: OpenService failed\r");
    return 1;
  }
  // Returns 0 whether or not the delete request succeeded; only a failed connection or open gives
  // 1.
  if (opened.service->RequestDelete()) {
    InstallLog::TraceW(TRACE_INSTALL, u"caServiceUninstall: Service removed\r");
  } else {
    InstallLog::ErrorW(u"caServiceUninstall: Failed to delete service %s\r", name);
  }
  return 0;
}

}  // namespace cvca::system
