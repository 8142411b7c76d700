// Documents of any bytes through Parse and through the file reader, with and
// without signature verification: never a crash, a leak or a hang, and every
// document that loads is written back as text that loads again.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "xml/xml.h"

namespace {

void Exercise(CXml& xml) {
  static const char* const kPaths[] = {"config/agent/uuid", "config/a", "config", "a/b@c", "Signature/Object",
                                       "config/nimbo/endpoint/event", "x"};
  for (const char* path : kPaths) {
    std::free(xml.Get(path));
    std::free(xml.GetW(path));
    xml.FreeMany(xml.GetMany(path));
    xml.FreeManyW(xml.GetManyW(path));
    (void)xml.GetDword(path);
    (void)xml.GetChildCount(path);
    (void)xml.NodeExists(path, "1");
  }
  (void)xml.GetChildCount(nullptr);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const int mode = data[0] % 3;
  const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
  CXml xml;
  std::int32_t loaded = 0;
  if (mode == 0) {
    loaded = xml.Parse(text.c_str());
  } else {
    loaded = xml.LoadText(text, mode == 2 ? 1 : 0);
  }
  Exercise(xml);
  if (mode != 0) {
    // The quick reading (end of input announced) and the exact one agree.
    CXml exact;
    exact.ReadExactlyOnlyForTesting(true);
    if (exact.LoadText(text, mode == 2 ? 1 : 0) != loaded || exact.Text() != xml.Text()) std::abort();
  }
  if (loaded == 1) {
    // What the writer makes of a loaded document must load again.
    const std::string written = xml.Text();
    CXml again;
    if (again.LoadText(written, 0) != 1) std::abort();
    Exercise(again);
    // Values with markup characters are escaped: the edited document loads
    // too, unless the edit made a second top-level element (the document
    // did not start with a config element and has no base node).
    const bool underTop = written.compare(0, 8, " <config") == 0 || xml.HasVerifiedSignature();
    xml.Add("config/added/value", "a&b<c]]>d");
    xml.Add("config/added/@attr", "'\"&<\t");
    xml.SetCData("config/added/value", "x]]>y");
    CXml third;
    if (underTop && third.LoadText(xml.Text(), 0) != 1) std::abort();
  }
  return 0;
}
