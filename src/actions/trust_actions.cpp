// caVerifyTrust, caVerifyTrustW: is the file signed, trusted and signed by
// the publisher?
#include "actions/trust_actions.h"

#include <cstdlib>
#include <memory>

#include "actions/export_call.h"
#include "base/owners.h"
#include "frame/conversions.h"
#include "system/trust.h"

namespace cvca::actions {

// The UTF-8 path is converted to a wide heap copy, which is freed when the function returns after
// VerifyAll has checked the file.
std::int32_t VerifyTrust(const char* path) {
  const HeapOwner<char16_t> widePath(Util::Utf8ToWide(path));
  return Util::VerifyAll(widePath.get());
}

std::int32_t VerifyTrustW(const char16_t* path) {
  // The entry line is traced before the check, so it appears whatever the verdict.
  InstallLog::Trace(TRACE_INSTALL, "caVerifyTrustWentering");
  return Util::VerifyAll(path);
}

}  // namespace cvca::actions

// The narrow export gives the UTF-8 path straight to VerifyTrust. The wide one converts with
// AsUtf16 and goes through VerifyTrustW.
extern "C" CVCA_EXPORT std::int32_t CVCA_CALL caVerifyTrust(const char* path) {
  return cvca::actions::CallExport(cvca::actions::ExportNamed("caVerifyTrust"),
                                   [&] { return cvca::actions::VerifyTrust(path); });
}

extern "C" CVCA_EXPORT std::int32_t CVCA_CALL caVerifyTrustW(const cvca::ExportChar* path) {
  return cvca::actions::CallExport(cvca::actions::ExportNamed("caVerifyTrustW"),
                                   [&] { return cvca::actions::VerifyTrustW(cvca::AsUtf16(path)); });
}
