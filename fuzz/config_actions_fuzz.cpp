// A local.xml of any bytes under one of the configuration actions:
// caSetConfigW (with the demo tree's signed global.xml and policy.xml beside
// it), caCleanUpConfig or caConvertConfig, on a fresh install tree in memory. Never a crash, a leak or a hang, and the
// actions that always answer 0 do.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "base/utf.h"
#include "config/global_lock.h"
#include "fakes/fake_platform.h"
#include "frame/exports.h"
#include "frame/install_log.h"
#include "fuzz_scratch.h"
#include "platform/seam.h"

namespace {

namespace fs = std::filesystem;

struct Tree {
  fs::path start, root, corvane, shield;
  std::u16string install, corvaneWide;
};

const Tree& TheTree() {
  static const Tree tree = [] {
    cvca::config::ConfigGlobalLock::SetNameForTesting(u"Global\\cvca-fuzz-actions-" +
                                                      cvca::Utf8ToUtf16(std::to_string(::getpid())));
    Tree t;
    t.start = fs::current_path();
    t.root = cvca::fuzz::ScratchFile("actions", "");
    t.corvane = t.root / "Corvane";
    t.shield = t.corvane / "Shield";
    fs::remove_all(t.root);
    fs::create_directories(t.shield);
    const fs::path demo = fs::path(CVCA_DEMO_DIR) / "tree" / "Corvane";
    fs::copy_file(demo / "policy.xml", t.corvane / "policy.xml");
    fs::copy_file(demo / "Shield" / "global.xml", t.shield / "global.xml");
    t.install = cvca::Utf8ToUtf16(t.shield.string());
    t.corvaneWide = cvca::Utf8ToUtf16(t.corvane.string());
    return t;
  }();
  return tree;
}

// Everything the last input left behind goes; local.xml holds the input.
void Reset(const Tree& tree, const std::uint8_t* data, std::size_t size) {
  for (const fs::path& dir : {tree.root, tree.corvane, tree.shield}) {
    for (const auto& entry : fs::directory_iterator(dir)) {
      const auto name = entry.path().filename();
      if (name == "Corvane" || name == "Shield" || name == "policy.xml" || name == "global.xml") continue;
      fs::remove_all(entry.path());
    }
  }
  std::ofstream(tree.corvane / "local.xml", std::ios::binary).write(reinterpret_cast<const char*>(data),
                                                                     static_cast<std::streamsize>(size));
}

const cvca::ExportChar* W(const std::u16string& text) { return reinterpret_cast<const cvca::ExportChar*>(text.c_str()); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const Tree& tree = TheTree();
  // The install log's lines go nowhere; its file is closed after each input.
  cvca::fakes::FakeConsole console;
  cvca::platform::ScopedOverride<cvca::platform::Console> useConsole(console);
  if (size == 0) return 0;
  // Byte 0 picks the action; the rest is local.xml.
  ::chdir(tree.root.c_str());
  Reset(tree, data + 1, size - 1);
  switch (data[0] % 3) {
    case 0: {
      std::u16string affiliate = u"6f1c2a9e-3b4d-4e5f-8a7b-9c0d1e2f3a4b";
      const std::u16string cloud = u"1";
      if (caSetConfigW(W(tree.install), nullptr, W(cloud), reinterpret_cast<cvca::ExportChar*>(affiliate.data())) !=
          0) {
        std::abort();
      }
      break;
    }
    case 1:
      if (caCleanUpConfig(W(tree.install)) != 0) std::abort();
      break;
    default: (void)caConvertConfig(W(tree.corvaneWide)); break;
  }
  InstallLog::ResetForTesting();
  ::chdir(tree.start.c_str());
  return 0;
}
