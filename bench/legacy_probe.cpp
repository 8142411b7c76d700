// One OldXML read and write of a generated file, for instruction counts
// under callgrind:
//   valgrind --tool=callgrind --collect-atstart=no --toggle-collect='Measure*'
//            build/bin/legacy_probe ENTRIES
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "legacy/old_xml.h"
#include "legacy_documents.h"

extern "C" {
// The toggle 'Measure*' matches this extern "C" noinline name. It returns 0 when Load fails, and
// otherwise text length plus entry count, so both results are used.
__attribute__((noinline)) std::size_t MeasureLoadAndWrite(const char* path) {
  OldXML xml(path);
  if (xml.Load() != 1) return 0;
  return xml.Text().size() + xml.Entries().size();
}
}

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: legacy_probe ENTRIES\n");
    return 2;
  }
  // strtoul gives 0 for unreadable input; LegacyDocument(0) still writes the fixed head and tail.
  const std::size_t entries = std::strtoul(argv[1], nullptr, 10);
  const std::string path = "/tmp/cvca-legacy-probe-" + std::to_string(::getpid()) + ".xml";
  std::ofstream(path, std::ios::binary) << cvca::bench::LegacyDocument(entries);
  const std::size_t result = MeasureLoadAndWrite(path.c_str());
  std::filesystem::remove(path);
  std::printf("entries %zu: %zu\n", entries, result);
  // A result of 0 gives exit status 1.
  return result != 0 ? 0 : 1;
}
