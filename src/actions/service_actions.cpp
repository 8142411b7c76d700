// caServiceExists, caServiceStart, caServiceStop, caServiceUninstall: the
// installer's control of the agent's services.
#include "actions/export_call.h"
#include "system/service_control.h"

using cvca::AsUtf16;
using cvca::ExportChar;
using cvca::actions::CallExport;
using cvca::actions::ExportNamed;

// Each service export converts the name with AsUtf16 and returns the cvca::system function's
// result unchanged. Only an exception replaces it with that export's failure value from the table.
extern "C" CVCA_EXPORT std::int32_t CVCA_CALL caServiceExists(const ExportChar* serviceName) {
  return CallExport(ExportNamed("caServiceExists"), [&] { return cvca::system::ServiceExists(AsUtf16(serviceName)); });
}

extern "C" CVCA_EXPORT std::int32_t CVCA_CALL caServiceStart(const ExportChar* serviceName) {
  return CallExport(ExportNamed("caServiceStart"), [&] { return cvca::system::ServiceStart(AsUtf16(serviceName)); });
}

extern "C" CVCA_EXPORT std::int32_t CVCA_CALL caServiceStop(const ExportChar* serviceName) {
  return CallExport(ExportNamed("caServiceStop"), [&] { return cvca::system::ServiceStop(AsUtf16(serviceName)); });
}

// ExportNamed is evaluated while compiling. Each string here must match its table row exactly, or
// the build fails.
extern "C" CVCA_EXPORT std::int32_t CVCA_CALL caServiceUninstall(const ExportChar* serviceName) {
  return CallExport(ExportNamed("caServiceUninstall"),
                    [&] { return cvca::system::ServiceUninstall(AsUtf16(serviceName)); });
}
