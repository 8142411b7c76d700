// caLogMessage, caLogMessageW: the installer script's own lines in the log.
#include "frame/exports.h"
#include "frame/install_log.h"

extern "C" CVCA_EXPORT std::int32_t CVCA_CALL caLogMessage(const cvca::ExportChar* message) {
  return cvca::RunExport(0, [&] {
    InstallLog::Open();
    InstallLog::TraceW(TRACE_INSTALL, u"%s\r", cvca::AsUtf16(message));
    return 0;
  });
}

extern "C" CVCA_EXPORT std::int32_t CVCA_CALL caLogMessageW(const cvca::ExportChar* message) {
  return cvca::RunExport(0, [&] {
    InstallLog::Open();
    InstallLog::TraceW(TRACE_INSTALL, u"caLogMessageW: %s\r", cvca::AsUtf16(message));
    return 0;
  });
}
