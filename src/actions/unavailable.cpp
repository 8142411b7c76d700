// Exports whose actions this build does not carry yet. Each one exists so the
// surface is complete, logs that it is not available and returns the failure
// result of its row in the export table.
#include "frame/export_table.h"
#include "frame/exports.h"
#include "frame/install_log.h"
#include "platform/errors.h"

namespace {

std::int32_t Unavailable(std::string_view name) {
  return cvca::RunExport(cvca::FindExport(name)->failure, [&] {
    InstallLog::Open();
    cvca::platform::GetErrors().SetLastError(0);
    InstallLog::Error("%s: not available in this build", name);
    return cvca::FindExport(name)->failure;
  });
}

}  // namespace

using cvca::ExportChar;

extern "C" {

CVCA_EXPORT std::int32_t CVCA_CALL caSetConfigW(const ExportChar*, const ExportChar*, const ExportChar*, ExportChar*) {
  return Unavailable("caSetConfigW");
}
CVCA_EXPORT std::int32_t CVCA_CALL caCleanUpConfig(const ExportChar*) { return Unavailable("caCleanUpConfig"); }

}  // extern "C"
