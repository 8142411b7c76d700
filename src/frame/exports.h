// The exported custom actions, called by the installer engine one at a time.
#pragma once
#include <cstdint>

#include "cvca/build_config.h"

extern "C" {
CVCA_EXPORT std::int32_t CVCA_CALL caLogMessage(const cvca::ExportChar* message);
CVCA_EXPORT std::int32_t CVCA_CALL caLogMessageW(const cvca::ExportChar* message);
CVCA_EXPORT std::int32_t CVCA_CALL caSetConfigW(const cvca::ExportChar* installDir, const cvca::ExportChar* oldInstallDir,
                                                const cvca::ExportChar* cloud, cvca::ExportChar* affiliate);
CVCA_EXPORT std::int32_t CVCA_CALL caCleanUpConfig(const cvca::ExportChar* installDir);
CVCA_EXPORT std::int32_t CVCA_CALL caConvertConfig(const cvca::ExportChar* directory);
CVCA_EXPORT std::int32_t CVCA_CALL caExtractAffiliateW(cvca::ExportChar* buffer, std::int32_t capacity);
CVCA_EXPORT std::int32_t CVCA_CALL caExtractBlob(const cvca::ExportChar* outputPath);
CVCA_EXPORT std::int32_t CVCA_CALL caVerifyTrust(const char* path);
CVCA_EXPORT std::int32_t CVCA_CALL caVerifyTrustW(const cvca::ExportChar* path);
CVCA_EXPORT std::int32_t CVCA_CALL caExecute(const char* program, const char* commandLine, const char* workingDir);
CVCA_EXPORT std::int32_t CVCA_CALL caExecuteW(const cvca::ExportChar* program, const cvca::ExportChar* commandLine,
                                              const cvca::ExportChar* workingDir);
CVCA_EXPORT std::int32_t CVCA_CALL caServiceExists(const cvca::ExportChar* serviceName);
CVCA_EXPORT std::int32_t CVCA_CALL caServiceStart(const cvca::ExportChar* serviceName);
CVCA_EXPORT std::int32_t CVCA_CALL caServiceStop(const cvca::ExportChar* serviceName);
CVCA_EXPORT std::int32_t CVCA_CALL caServiceUninstall(const cvca::ExportChar* serviceName);
CVCA_EXPORT std::int32_t CVCA_CALL caProcessStop(const cvca::ExportChar* executableName);
CVCA_EXPORT std::int32_t CVCA_CALL caPublishInstallStartEvent(const cvca::ExportChar* documentPath, std::uint32_t itp);
CVCA_EXPORT std::int32_t CVCA_CALL caPublishInstallFailedEvent(const cvca::ExportChar* documentPath, std::uint32_t itp,
                                                               std::uint32_t ecd);
CVCA_EXPORT std::int32_t CVCA_CALL caPublishUninstallStartEvent(const cvca::ExportChar* installDir);
CVCA_EXPORT std::int32_t CVCA_CALL caPublishUninstallFailedEvent(const cvca::ExportChar* installDir, std::uint32_t ecd);
}

namespace cvca {

// Export strings as the core's UTF-16 type (the same bytes on every platform).
inline const char16_t* AsUtf16(const ExportChar* text) { return reinterpret_cast<const char16_t*>(text); }
inline char16_t* AsUtf16(ExportChar* text) { return reinterpret_cast<char16_t*>(text); }

// Runs an action body; an exception that escapes it becomes the failure result.
template <class Body>
std::int32_t RunExport(std::int32_t failure, Body&& body) noexcept {
  try {
    return body();
  } catch (...) {
    return failure;
  }
}

}  // namespace cvca
