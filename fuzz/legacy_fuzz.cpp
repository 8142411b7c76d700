// A local.xml of any bytes through the older format's reader and writer:
// OldXML::Load from a file, the sorted entries, the text under one config
// root, and the first-element check that decides whether a file is of the
// older format. Never a crash, a leak or a hang, and a text of entries that
// XML can hold always loads.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "fuzz_scratch.h"
#include "legacy/first_element.h"
#include "legacy/old_xml.h"
#include "xml/xml.h"
#include "xml/xml_text.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::string path = cvca::fuzz::ScratchFile("legacy", ".xml");
  if (FILE* file = std::fopen(path.c_str(), "wb")) {
    std::fwrite(data, 1, size, file);
    std::fclose(file);
  }
  OldXML xml(path);
  if (xml.Load() == 1) {
    const auto& entries = xml.Entries();
    for (std::size_t i = 1; i < entries.size(); ++i) {
      const int order = entries[i - 1].path.compare(entries[i].path);
      if (order > 0 || (order == 0 && entries[i - 1].arrival < entries[i].arrival)) std::abort();
    }
    for (const auto& entry : entries) {
      if (entry.value.empty() || entry.path.find('\0') != std::string::npos) std::abort();
    }
    // Entries a file can hold always make a text that loads.
    bool holdable = true;
    for (const auto& entry : entries) {
      if (!cvca::xml::IsXmlText(entry.value)) holdable = false;
      for (std::size_t start = 0; holdable;) {
        const std::size_t slash = entry.path.find('/', start);
        const std::string name = entry.path.substr(start, slash == std::string::npos ? slash : slash - start);
        if (!cvca::xml::IsXmlName(name)) holdable = false;
        if (slash == std::string::npos) break;
        start = slash + 1;
      }
    }
    const std::string text = xml.Text();
    if (!entries.empty() && (text.rfind("<config>", 0) != 0 || text.size() < 17)) std::abort();
    CXml check;
    if (!entries.empty() && holdable && check.LoadText(text, 0) != 1) std::abort();
  }
  (void)cvca::legacy::FirstElementOf(std::string_view(reinterpret_cast<const char*>(data), size));
  return 0;
}
