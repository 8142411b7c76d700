// caVerifyTrust, caVerifyTrustW: is the file signed, trusted and signed by
// the publisher?
#include <cstdlib>
#include <memory>

#include "frame/conversions.h"
#include "frame/exports.h"
#include "frame/install_log.h"
#include "system/trust.h"

extern "C" CVCA_EXPORT std::int32_t CVCA_CALL caVerifyTrust(const char* path) {
  return cvca::RunExport(0, [&] {
    InstallLog::Open();
    const std::unique_ptr<char16_t, decltype(&std::free)> widePath(Util::Utf8ToWide(path), &std::free);
    return Util::VerifyAll(widePath.get());
  });
}

extern "C" CVCA_EXPORT std::int32_t CVCA_CALL caVerifyTrustW(const cvca::ExportChar* path) {
  return cvca::RunExport(0, [&] {
    InstallLog::Open();
    InstallLog::Trace(TRACE_INSTALL, "caVerifyTrustWentering");
    return Util::VerifyAll(cvca::AsUtf16(path));
  });
}
