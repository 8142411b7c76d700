// caServiceExists, caServiceStart, caServiceStop, caServiceUninstall: the
// installer's control of the agent's services.
#include "frame/exports.h"
#include "frame/install_log.h"
#include "system/service_control.h"

using cvca::AsUtf16;
using cvca::ExportChar;

extern "C" CVCA_EXPORT std::int32_t CVCA_CALL caServiceExists(const ExportChar* serviceName) {
  return cvca::RunExport(-1, [&] {
    InstallLog::Open();
    return cvca::system::ServiceExists(AsUtf16(serviceName));
  });
}

extern "C" CVCA_EXPORT std::int32_t CVCA_CALL caServiceStart(const ExportChar* serviceName) {
  return cvca::RunExport(-1, [&] {
    InstallLog::Open();
    return cvca::system::ServiceStart(AsUtf16(serviceName));
  });
}

extern "C" CVCA_EXPORT std::int32_t CVCA_CALL caServiceStop(const ExportChar* serviceName) {
  return cvca::RunExport(-1, [&] {
    InstallLog::Open();
    return cvca::system::ServiceStop(AsUtf16(serviceName));
  });
}

extern "C" CVCA_EXPORT std::int32_t CVCA_CALL caServiceUninstall(const ExportChar* serviceName) {
  return cvca::RunExport(1, [&] {
    InstallLog::Open();
    return cvca::system::ServiceUninstall(AsUtf16(serviceName));
  });
}
