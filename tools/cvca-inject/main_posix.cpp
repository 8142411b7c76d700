/*
 * Passes the arguments after the program name to InjectMain and returns its exit status.
 */
#include <iostream>
#include <string>
#include <vector>

#include "tools/cvca-inject/inject.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  return cvca::inject::InjectMain(args, std::cout, std::cerr);
}
