// The exported custom actions, listed once. Everything that names the exports
// comes from this list: their declarations (frame/exports.h), the export table
// the engine stand-in and the tests read (frame/export_table.h), the names the
// library's symbol-table check expects (tests/exports/check_exports.cmake) and
// the test that calls every export.
//
// CVCA_EXPORT_LIST(X) calls X(name, kinds, failure, (parameters)) per export:
//   name        the exported, undecorated name
//   kinds       its parameters, one character each:
//                 w  wide (UTF-16) string, may be absent
//                 n  narrow (UTF-8) string, may be absent
//                 i  32-bit integer
//                 b  wide output buffer followed by its capacity in wide characters
//   failure     result when the action cannot do its work
//   parameters  the C parameter list of its declaration (the kinds must agree,
//               which frame/exports.h checks while compiling)
//
// Adding an export: one line here, and its definition in src/actions/ through
// actions/export_call.h. Start each entry on a line of its own with "  X("
// (the symbol-table check reads the names from those lines).
#pragma once
#include <cstdint>

#include "cvca/build_config.h"
#include "frame/status.h"

// clang-format off
#define CVCA_EXPORT_LIST(X)                                                                                        \
  X(caLogMessage, "w", 0, (const cvca::ExportChar* message))                                                       \
  X(caLogMessageW, "w", 0, (const cvca::ExportChar* message))                                                      \
  X(caSetConfigW, "wwww", 0, (const cvca::ExportChar* installDir, const cvca::ExportChar* oldInstallDir,           \
                              const cvca::ExportChar* cloud, cvca::ExportChar* affiliate))                         \
  X(caCleanUpConfig, "w", 0, (const cvca::ExportChar* installDir))                                                 \
  X(caConvertConfig, "w", 1, (const cvca::ExportChar* directory))                                                  \
  X(caExtractAffiliateW, "b", 1, (cvca::ExportChar* buffer, std::int32_t capacity))                                \
  X(caExtractBlob, "w", 1, (const cvca::ExportChar* outputPath))                                                   \
  X(caVerifyTrust, "n", 0, (const char* path))                                                                     \
  X(caVerifyTrustW, "w", 0, (const cvca::ExportChar* path))                                                        \
  X(caExecute, "nnn", 0, (const char* program, const char* commandLine, const char* workingDir))                   \
  X(caExecuteW, "www", 0, (const cvca::ExportChar* program, const cvca::ExportChar* commandLine,                   \
                           const cvca::ExportChar* workingDir))                                                    \
  X(caServiceExists, "w", -1, (const cvca::ExportChar* serviceName))                                               \
  X(caServiceStart, "w", -1, (const cvca::ExportChar* serviceName))                                                \
  X(caServiceStop, "w", -1, (const cvca::ExportChar* serviceName))                                                 \
  X(caServiceUninstall, "w", 1, (const cvca::ExportChar* serviceName))                                             \
  X(caProcessStop, "w", 0, (const cvca::ExportChar* executableName))                                               \
  X(caPublishInstallStartEvent, "wi", cvca::kStatusFail, (const cvca::ExportChar* documentPath, std::uint32_t itp)) \
  X(caPublishInstallFailedEvent, "wii", cvca::kStatusFail,                                                         \
    (const cvca::ExportChar* documentPath, std::uint32_t itp, std::uint32_t ecd))                                  \
  X(caPublishUninstallStartEvent, "w", cvca::kStatusFail, (const cvca::ExportChar* installDir))                    \
  X(caPublishUninstallFailedEvent, "wi", cvca::kStatusFail, (const cvca::ExportChar* installDir, std::uint32_t ecd))
// clang-format on
