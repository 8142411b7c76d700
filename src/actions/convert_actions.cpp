// caConvertConfig: re-encodes local.xml from the ANSI code page to UTF-8.
#include "frame/exports.h"
#include "frame/install_log.h"
#include "legacy/convert_config.h"

extern "C" CVCA_EXPORT std::int32_t CVCA_CALL caConvertConfig(const cvca::ExportChar* directory) {
  return cvca::RunExport(1, [&] {
    InstallLog::Open();
    return cvca::legacy::ConvertConfig(cvca::AsUtf16(directory));
  });
}
