// caConvertConfig: re-encodes local.xml from the ANSI code page to UTF-8.
#include "actions/export_call.h"
#include "legacy/convert_config.h"

extern "C" CVCA_EXPORT std::int32_t CVCA_CALL caConvertConfig(const cvca::ExportChar* directory) {
  return cvca::actions::CallExport(cvca::actions::ExportNamed("caConvertConfig"),
                                   [&] { return cvca::legacy::ConvertConfig(cvca::AsUtf16(directory)); });
}
