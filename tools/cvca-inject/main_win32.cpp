/*
 * Windows entry point: converts each UTF-16 argument after the program name to UTF-8, which
 * InjectMain expects.
 */
#include <iostream>
#include <string>
#include <vector>

#include "base/utf.h"
#include "tools/cvca-inject/inject.h"

int wmain(int argc, wchar_t** argv) {
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) {
    args.push_back(cvca::Utf16ToUtf8(reinterpret_cast<const char16_t*>(argv[i])));
  }
  return cvca::inject::InjectMain(args, std::cout, std::cerr);
}
