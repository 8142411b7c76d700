// caProcessStop: ends the agent's running programs by executable name.
#include "frame/exports.h"
#include "frame/install_log.h"
#include "system/process_stop.h"

extern "C" CVCA_EXPORT std::int32_t CVCA_CALL caProcessStop(const cvca::ExportChar* executableName) {
  return cvca::RunExport(0, [&] {
    InstallLog::Open();
    return cvca::system::ProcessStop(cvca::AsUtf16(executableName));
  });
}
