// The real file system with hooks: a test changes one call and lets the
// others through.
#pragma once
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/errors.h"
#include "platform/files.h"

namespace cvca::testing_support {

// Each hooked call (Open, Stat, Copy, Replace) goes to its hook when one is set and to real
// otherwise; every other call always goes to real.
class ForwardingFiles final : public platform::FileSystem {
 public:
  // Bound when the object is built to the seam's default FileSystem, which every call without a
  // hook reaches.
  platform::FileSystem& real = platform::Seam<platform::FileSystem>::Default();
  // Each hook, when set, answers instead of the real call.
  std::function<std::unique_ptr<platform::File>(const std::string&, platform::OpenMode)> open;
  std::function<bool(const std::string&, platform::FileInfo&)> stat;
  std::function<bool(const std::string&, const std::string&, bool)> copy;
  std::function<bool(const std::string&, const std::string&)> replace;

  // When open is set its result is returned as is, nullptr included, and real is not asked.
  std::unique_ptr<platform::File> Open(const std::string& p, platform::OpenMode m) override {
    return open ? open(p, m) : real.Open(p, m);
  }
  bool Stat(const std::string& p, platform::FileInfo& info) override { return stat ? stat(p, info) : real.Stat(p, info); }
  bool Copy(const std::string& a, const std::string& b, bool f) override { return copy ? copy(a, b, f) : real.Copy(a, b, f); }
  bool Move(const std::string& a, const std::string& b) override { return real.Move(a, b); }
  bool Replace(const std::string& a, const std::string& b) override { return replace ? replace(a, b) : real.Replace(a, b); }
  bool Remove(const std::string& p) override { return real.Remove(p); }
  bool MakeDirectory(const std::string& p) override { return real.MakeDirectory(p); }
  bool RemoveEmptyDirectory(const std::string& p) override { return real.RemoveEmptyDirectory(p); }
  std::optional<std::string> CurrentDirectory() override { return real.CurrentDirectory(); }
  bool ChangeDirectory(const std::string& p) override { return real.ChangeDirectory(p); }
  std::optional<std::string> FullPath(const std::string& p) override { return real.FullPath(p); }
  std::optional<std::string> ProgramPath() override { return real.ProgramPath(); }

  // Sets the platform's last error and returns false, so a bool hook can end with return
  // Fail(code) and an open hook can call it before returning nullptr; callers then see the code as
  // if a real call had failed.
  static bool Fail(std::uint32_t error) {
    platform::GetErrors().SetLastError(error);
    return false;
  }
};

}  // namespace cvca::testing_support
