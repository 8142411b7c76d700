// An install tree in a scratch directory (install directory "Corvane/Shield"
// as the current directory, policy.xml and local.xml in its parent), signed
// documents made with the demo key, fakes of the lock, the token and the
// program path, and the install log captured.
#pragma once
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "base/utf.h"
#include "config/config.h"
#include "config/global_lock.h"
#include "demo_keys.h"
#include "fakes/fake_config_security.h"
#include "fakes/fake_files.h"
#include "fakes/log_fixture.h"
#include "fakes/fake_config_security.h"
#include "fakes/temp_dir.h"
#include "frame/install_log.h"
#include "tools/cvca-sign/signer.h"
#include "xml/xml.h"

namespace cvca::fakes {

using Keys = std::vector<std::pair<std::string, std::string>>;

// The text of a configuration document holding these keys.
inline std::string DocumentText(const Keys& keys) {
  CXml xml;
  EXPECT_EQ(xml.Parse("<config></config>"), 1);
  for (const auto& [path, value] : keys) EXPECT_EQ(xml.Add(path.c_str(), value.c_str()), 1) << path;
  return xml.Text();
}

inline std::string SignedText(const Keys& keys) {
  std::string signedText;
  const auto outcome = cvca::sign::SignDocument(kDemoPrivateKey, DocumentText(keys), signedText);
  EXPECT_TRUE(outcome.ok) << outcome.reason;
  return signedText;
}

class ConfigTest : public LoggingTest {
 protected:
  ConfigTest() : LoggingTest(Log::kClosed, ErrorTexts::kSystem) {
    std::filesystem::create_directories(install_);
    cwd_.emplace(install_);
    files_.program = "/opt/corvane/shield/setup.exe";
    InstallLog::Open();
  }

  std::filesystem::path Root() const { return dir_.path() / "Corvane"; }
  std::filesystem::path LocalFile() const { return Root() / "local.xml"; }

  void WriteGlobal(const Keys& keys) { fakes::WriteFileBytes(install_ / "global.xml", SignedText(keys)); }
  void WritePolicy(const Keys& keys) { fakes::WriteFileBytes(Root() / "policy.xml", SignedText(keys)); }
  void WriteLocal(const Keys& keys) { fakes::WriteFileBytes(LocalFile(), DocumentText(keys)); }
  // The three files with these keys.
  void WriteTree(const Keys& global, const Keys& policy, const Keys& local) {
    WriteGlobal(global);
    WritePolicy(policy);
    WriteLocal(local);
  }

  // What the log received since the last call.
  std::string TakeLog() {
    std::string lines = console_.written;
    console_.written.clear();
    return lines;
  }

  static std::string Take(char* value) {
    if (value == nullptr) return "<none>";
    std::string copy(value);
    std::free(value);
    return copy;
  }
  static std::string TakeW(char16_t* value) {
    if (value == nullptr) return "<none>";
    std::string copy = cvca::Utf16ToUtf8(value);
    std::free(value);
    return copy;
  }
  // The local file as another reader sees it now.
  std::string LocalValue(const char* path) {
    CXml xml;
    if (xml.Load(cvca::Utf8ToUtf16(LocalFile().string()).c_str(), 0) != 1) return "<unreadable>";
    return Take(xml.Get(path));
  }

  std::filesystem::path install_ = dir_.path() / "Corvane" / "Shield";
  std::optional<fakes::ScopedCurrentDirectory> cwd_;
  fakes::FakeGlobalLock lock_;
  fakes::FakeConfigSecurity security_;
  fakes::ProgramFileSystem files_;
  platform::ScopedOverride<platform::GlobalLock> useLock_{lock_};
  platform::ScopedOverride<platform::ConfigSecurity> useSecurity_{security_};
  platform::ScopedOverride<platform::FileSystem> useFiles_{files_};
};

}  // namespace cvca::fakes
