// The real file system with hooks: a test changes one call and lets the
// others through.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "fakes/fake_files.h"
#include "platform/errors.h"
#include "platform/files.h"

namespace cvca::fakes {

class ForwardingFiles final : public PassThroughFileSystem {
 public:
  // Each hook, when set, answers instead of the real call.
  std::function<std::unique_ptr<platform::File>(const std::string&, platform::OpenMode)> open;
  std::function<bool(const std::string&, platform::FileInfo&)> stat;
  std::function<bool(const std::string&, const std::string&, bool)> copy;
  std::function<bool(const std::string&, const std::string&)> replace;
  // Changes what an open file says it is (after the real answer), for every
  // file opened while it is set.
  std::function<void(const std::string&, platform::FileFacts&)> facts;

  std::unique_ptr<platform::File> Open(const std::string& p, platform::OpenMode m) override {
    auto file = open ? open(p, m) : real.Open(p, m);
    if (!file || !facts) return file;
    return std::make_unique<FactsFile>(*this, p, std::move(file));
  }
  bool Stat(const std::string& p, platform::FileInfo& info) override { return stat ? stat(p, info) : real.Stat(p, info); }
  bool Copy(const std::string& a, const std::string& b, bool f) override { return copy ? copy(a, b, f) : real.Copy(a, b, f); }
  bool Replace(const std::string& a, const std::string& b) override { return replace ? replace(a, b) : real.Replace(a, b); }

  static bool Fail(std::uint32_t error) {
    platform::GetErrors().SetLastError(error);
    return false;
  }

 private:
  class FactsFile final : public PassThroughFile {
   public:
    FactsFile(ForwardingFiles& owner, std::string path, std::unique_ptr<platform::File> file)
        : PassThroughFile(std::move(file)), owner_(owner), path_(std::move(path)) {}
    bool Facts(platform::FileFacts& facts) override {
      if (!file_->Facts(facts)) return false;
      if (owner_.facts) owner_.facts(path_, facts);
      return true;
    }

   private:
    ForwardingFiles& owner_;
    std::string path_;
  };
};

}  // namespace cvca::fakes
