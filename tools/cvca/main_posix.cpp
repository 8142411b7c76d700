/*
 * Hands the arguments after the program name, unchanged, to RunnerMain.
 */
#include <string>
#include <vector>

#include "tools/cvca/runner.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  return cvca::runner::RunnerMain(args);
}
