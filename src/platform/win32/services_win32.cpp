// The service manager over the Service Control Manager.
#include <windows.h>

#include <string>

#include "platform/errors.h"
#include "platform/services.h"

namespace cvca::platform {
namespace {

// Keeps the failing call's error as the core's last error.
void KeepLastError() { GetErrors().SetLastError(::GetLastError()); }

// Owns one service handle, closed in the destructor; each request returns false and keeps the
// Win32 error on failure.
class ScmService final : public Service {
 public:
  explicit ScmService(SC_HANDLE handle) : handle_(handle) {}
  ~ScmService() override { ::CloseServiceHandle(handle_); }
  ScmService(const ScmService&) = delete;
  ScmService& operator=(const ScmService&) = delete;

  bool QueryStatus(ServiceStatus& out) override {
    SERVICE_STATUS_PROCESS status{};
    DWORD needed = 0;
    if (!::QueryServiceStatusEx(handle_, SC_STATUS_PROCESS_INFO, reinterpret_cast<LPBYTE>(&status), sizeof status,
                                &needed)) {
      KeepLastError();
      return false;
    }
    // Only these four fields are passed on; the process id and service flags in the status record
    // are dropped.
    out.currentState = status.dwCurrentState;
    out.win32ExitCode = status.dwWin32ExitCode;
    out.checkPoint = status.dwCheckPoint;
    out.waitHint = status.dwWaitHint;
    return true;
  }
  bool RequestStart() override {
    if (::StartServiceW(handle_, 0, nullptr)) return true;
    KeepLastError();
    return false;
  }
  bool RequestStop() override {
    SERVICE_STATUS status{};
    // The status ControlService writes back is discarded; QueryStatus reads the current one.
    if (::ControlService(handle_, SERVICE_CONTROL_STOP, &status)) return true;
    KeepLastError();
    return false;
  }
  bool RequestDelete() override {
    // DeleteService only marks the service for deletion. The manager removes it once it has
    // stopped and all its handles are closed.
    if (::DeleteService(handle_)) return true;
    KeepLastError();
    return false;
  }

 private:
  SC_HANDLE handle_;
};

class ScmConnection final : public ServiceManagerConnection {
 public:
  explicit ScmConnection(SC_HANDLE handle) : handle_(handle) {}
  ~ScmConnection() override { ::CloseServiceHandle(handle_); }
  ScmConnection(const ScmConnection&) = delete;
  ScmConnection& operator=(const ScmConnection&) = delete;

  std::unique_ptr<Service> OpenNamed(std::u16string_view name) override {
    const std::wstring wide(name.begin(), name.end());
    // Full access lets this one handle serve query, start, stop and delete.
    SC_HANDLE service = ::OpenServiceW(handle_, wide.c_str(), SERVICE_ALL_ACCESS);
    if (service == nullptr) {
      KeepLastError();
      return nullptr;
    }
    return std::make_unique<ScmService>(service);
  }

 private:
  SC_HANDLE handle_;
};

class ScmManager final : public ServiceManager {
 public:
  std::unique_ptr<ServiceManagerConnection> Connect() override {
    // Null machine and database names select the local machine's active service database.
    SC_HANDLE scm = ::OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
    if (scm == nullptr) {
      KeepLastError();
      return nullptr;
    }
    return std::make_unique<ScmConnection>(scm);
  }
};

}  // namespace

template <>
ServiceManager& Seam<ServiceManager>::Default() {
  static ScmManager manager;
  return manager;
}

}  // namespace cvca::platform
