// There is no service manager of the installer's kind here: every attempt to
// open it fails, and the service actions give their "cannot open" results.
#include "platform/errors.h"
#include "platform/services.h"

namespace cvca::platform {
namespace {

class PosixServiceManager final : public ServiceManager {
 public:
  std::unique_ptr<ServiceManagerConnection> Connect() override {
    GetErrors().SetLastError(win_error::kCallNotImplemented);
    return nullptr;
  }
};

}  // namespace

template <>
ServiceManager& Seam<ServiceManager>::Default() {
  static PosixServiceManager manager;
  return manager;
}

}  // namespace cvca::platform
