// caProcessStop: ends the agent's running programs by executable name.
#include "actions/export_call.h"
#include "system/process_stop.h"

extern "C" CVCA_EXPORT std::int32_t CVCA_CALL caProcessStop(const cvca::ExportChar* executableName) {
  return cvca::actions::CallExport(cvca::actions::ExportNamed("caProcessStop"),
                                   [&] { return cvca::system::ProcessStop(cvca::AsUtf16(executableName)); });
}
