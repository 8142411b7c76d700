// caExecute, caExecuteW: start a program as the interactive desktop user.
#include <cstdlib>
#include <memory>

#include "frame/conversions.h"
#include "frame/exports.h"
#include "frame/install_log.h"
#include "system/desktop_launch.h"

namespace {

struct FreeDeleter {
  void operator()(char16_t* p) const { std::free(p); }
};
using WideCopy = std::unique_ptr<char16_t, FreeDeleter>;

}  // namespace

extern "C" CVCA_EXPORT std::int32_t CVCA_CALL caExecute(const char* program, const char* commandLine,
                                                        const char* workingDir) {
  return cvca::RunExport(0, [&] {
    const WideCopy wideProgram(Util::Utf8ToWide(program));
    const WideCopy wideCommandLine(Util::Utf8ToWide(commandLine));
    const WideCopy wideWorkingDir(Util::Utf8ToWide(workingDir));
    InstallLog::Open();
    return cvca::system::RunAsDesktopUser(wideCommandLine.get(), wideWorkingDir.get(), wideProgram.get()) != 0 ? 1 : 0;
  });
}

extern "C" CVCA_EXPORT std::int32_t CVCA_CALL caExecuteW(const cvca::ExportChar* program,
                                                         const cvca::ExportChar* commandLine,
                                                         const cvca::ExportChar* workingDir) {
  return cvca::RunExport(0, [&] {
    InstallLog::Open();
    return cvca::system::ExecuteW(cvca::AsUtf16(program), cvca::AsUtf16(commandLine), cvca::AsUtf16(workingDir));
  });
}
