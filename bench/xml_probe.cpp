// One load of a generated document, for instruction counts under callgrind:
//   valgrind --tool=callgrind --collect-atstart=no --toggle-collect='Measure*'
//            build/bin/xml_probe expat|unsigned|signed BYTES
#include <expat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "demo_keys.h"
#include "fakes/trust_demo_key.h"
#include "xml/xml.h"
#include "xml_documents.h"

extern "C" {
__attribute__((noinline)) int MeasureExpat(const std::string& bytes) {
  XML_Parser parser = XML_ParserCreate(nullptr);
  XML_SetElementHandler(parser, [](void*, const XML_Char*, const XML_Char**) {}, [](void*, const XML_Char*) {});
  XML_SetCharacterDataHandler(parser, [](void*, const XML_Char*, int) {});
  const int status = XML_Parse(parser, bytes.data(), static_cast<int>(bytes.size()), XML_TRUE);
  XML_ParserFree(parser);
  return status;
}

__attribute__((noinline)) int MeasureLoad(const std::string& bytes, int verify) {
  CXml xml;
  return xml.LoadText(bytes, verify);
}
}

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: xml_probe expat|unsigned|signed BYTES\n");
    return 2;
  }
  // The documents are signed with the DEMO key: trusted whatever key the build compiled in.
  const cvca::fakes::TrustDemoKey trustDemoKey;
  const std::size_t size = std::strtoul(argv[2], nullptr, 10);
  const bool isSigned = std::strcmp(argv[1], "signed") == 0;
  const std::string bytes = isSigned ? cvca::bench::MakeSignedDocument(size) : cvca::bench::MakeDocument(size);
  int result = 0;
  if (std::strcmp(argv[1], "expat") == 0) {
    result = MeasureExpat(bytes);
  } else {
    result = MeasureLoad(bytes, isSigned ? 1 : 0);
  }
  std::printf("%s %zu bytes: %d\n", argv[1], bytes.size(), result);
  return result == 1 ? 0 : 1;
}
