// A scratch install tree for the store's benchmarks: the demo tree's signed
// global.xml and policy.xml, and a local.xml of a chosen size whose bulk
// lies in one subtree apart from the keys that are read and written.
#pragma once
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

namespace cvca::bench {

class ConfigTree {
 public:
  explicit ConfigTree(std::size_t localBytes) {
    char pattern[] = "/tmp/cvca-bench-XXXXXX";
    root_ = ::mkdtemp(pattern);
    install_ = root_ / "Corvane" / "Shield";
    std::filesystem::create_directories(install_);
    std::filesystem::copy_file(std::string(CVCA_DEMO_TREE) + "/Corvane/Shield/global.xml", install_ / "global.xml");
    std::filesystem::copy_file(std::string(CVCA_DEMO_TREE) + "/Corvane/policy.xml", root_ / "Corvane" / "policy.xml");
    std::string text = " <config>\n  <agent>\n   <counter>0</counter>\n  </agent>\n  <bulk>\n";
    const std::string tail = "  </bulk>\n </config>\n";
    for (std::size_t i = 0; text.size() + tail.size() < localBytes; ++i) {
      text += "   <item>setting-" + std::to_string(i) + "-abcdefghijklmnopqrstuvwxyz</item>\n";
    }
    text += tail;
    std::ofstream(root_ / "Corvane" / "local.xml", std::ios::binary) << text;
    previous_ = std::filesystem::current_path();
    std::filesystem::current_path(install_);
  }
  ~ConfigTree() {
    std::error_code ignored;
    std::filesystem::current_path(previous_, ignored);
    std::filesystem::remove_all(root_, ignored);
  }
  std::uintmax_t LocalSize() const { return std::filesystem::file_size(root_ / "Corvane" / "local.xml"); }

 private:
  std::filesystem::path root_, install_, previous_;
};

}  // namespace cvca::bench
