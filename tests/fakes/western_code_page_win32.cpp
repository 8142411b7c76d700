/*
 * Gives the Windows platform's code page 1252, made on first call and kept for the rest of the
 * run.
 */
#include <memory>

#include "fakes/western_code_page.h"
#include "platform/win32/codepage_win32.h"

namespace cvca::fakes {

platform::CodePage& Windows1252CodePage() {
  static const std::unique_ptr<platform::CodePage> page = platform::win32::MakeCodePage(1252);
  return *page;
}

}  // namespace cvca::fakes
