// caLogMessage, caLogMessageW: the installer script's own lines in the log.
#include "actions/export_call.h"

using cvca::actions::CallExport;
using cvca::actions::ExportNamed;

// Traces the script's message as given, with a trailing carriage return. The result is 0 unless an
// exception makes CallExport return the table's failure value.
extern "C" CVCA_EXPORT std::int32_t CVCA_CALL caLogMessage(const cvca::ExportChar* message) {
  return CallExport(ExportNamed("caLogMessage"), [&] {
    InstallLog::TraceW(TRACE_INSTALL, u"%s\r", cvca::AsUtf16(message));
    return 0;
  });
}

// Unlike caLogMessage, this variant prefixes the line with its own export name.
extern "C" CVCA_EXPORT std::int32_t CVCA_CALL caLogMessageW(const cvca::ExportChar* message) {
  return CallExport(ExportNamed("caLogMessageW"), [&] {
    InstallLog::TraceW(TRACE_INSTALL, u"caLogMessageW: %s\r", cvca::AsUtf16(message));
    return 0;
  });
}
