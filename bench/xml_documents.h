// Generated configuration documents for the XML benchmarks.
#pragma once
#include <cstddef>
#include <string>

#include "demo_keys.h"
#include "tools/cvca-sign/signer.h"

namespace cvca::bench {

// A configuration document of about size bytes in the writer's own form:
// sections of settings with attributes, texts with references, a CDATA.
inline std::string MakeDocument(std::size_t size) {
  std::string text = " <config>\n  <agent build='3.0.3'>\n   <uuid>0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0</uuid>\n  </agent>\n";
  std::size_t section = 0;
  while (text.size() < size) {
    const std::string n = std::to_string(section++);
    text += "  <section" + n + " kind='list' enabled='1'>\n";
    for (int i = 0; i < 8; ++i) {
      const std::string k = std::to_string(i);
      text += "   <item" + k + ">value " + n + "." + k + " with a few words &amp; a reference</item" + k + ">\n";
    }
    text += "   <note><![CDATA[free text <kept> as it is]]></note>\n";
    text += "  </section" + n + ">\n";
  }
  text += " </config>\n";
  return text;
}

inline std::string MakeSignedDocument(std::size_t size) {
  std::string signedText;
  cvca::sign::SignDocument(cvca::fakes::kDemoPrivateKey, MakeDocument(size), signedText);
  return signedText;
}

}  // namespace cvca::bench
