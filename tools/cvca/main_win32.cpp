#include <windows.h>

#include <string>
#include <vector>

#include "base/utf.h"
#include "tools/cvca/runner.h"

// The command line arrives in UTF-16; the runner works in UTF-8.
int wmain(int argc, wchar_t** argv) {
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) {
    const std::wstring arg(argv[i]);
    args.push_back(cvca::Utf16ToUtf8(std::u16string(arg.begin(), arg.end())));
  }
  return cvca::runner::RunnerMain(args);
}
