// cvca-sign: keygen, sign and verify signed configuration documents.
#include <cstdio>
#include <string>
#include <vector>

#include "tools/cvca-sign/signer.h"

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  std::string out, err;
  // SignMain collects both streams as strings; they are written only after it returns, with stdout
  // first and stderr second.
  const int status = cvca::sign::SignMain(args, out, err);
  std::fwrite(out.data(), 1, out.size(), stdout);
  std::fwrite(err.data(), 1, err.size(), stderr);
  return status;
}
