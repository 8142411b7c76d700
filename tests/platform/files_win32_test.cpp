// The Win32 file backend under the shared helpers, against the real system
// calls: a file another handle holds open the way the C runtime's fopen does
// (read and write sharing, no delete sharing) cannot be replaced by a rename,
// but can be written through a handle that shares with it.
#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "fakes/fake_platform.h"
#include "fakes/temp_dir.h"
#include "platform/errors.h"
#include "platform/files.h"

namespace {

using cvca::fakes::ReadFileBytes;
using cvca::fakes::ScratchFiles;
using cvca::fakes::WriteFileBytes;
using cvca::platform::WriteStep;

class Holder {
 public:
  explicit Holder(const std::filesystem::path& path)
      : handle_(::CreateFileW(path.wstring().c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr)) {}
  ~Holder() {
    if (handle_ != INVALID_HANDLE_VALUE) ::CloseHandle(handle_);
  }
  Holder(const Holder&) = delete;
  Holder& operator=(const Holder&) = delete;
  bool held() const { return handle_ != INVALID_HANDLE_VALUE; }

 private:
  HANDLE handle_;
};

TEST(Win32Files, AFileHeldAsFopenHoldsItIsRewrittenInPlaceAfterTheWait) {
  cvca::fakes::TempDir dir;
  const auto target = dir.path() / "local.xml";
  WriteFileBytes(target, "the previous, longer text\n");
  cvca::fakes::FakeClock clock;
  cvca::platform::ScopedOverride<cvca::platform::Clock> useClock(clock);
  auto& files = cvca::platform::GetFileSystem();
  Holder holder(target);
  ASSERT_TRUE(holder.held());

  EXPECT_EQ(cvca::platform::WriteReplacing(files, target.string(), "new\n"), WriteStep::kReplace);
  EXPECT_EQ(cvca::platform::GetErrors().GetLastError(), static_cast<std::uint32_t>(ERROR_ACCESS_DENIED));
  EXPECT_EQ(clock.sleptMs, 0u) << "not waited for without a backup";
  EXPECT_EQ(ReadFileBytes(target), "the previous, longer text\n");

  cvca::platform::WriteOptions options;
  options.inPlaceWhenHeld = true;
  EXPECT_EQ(cvca::platform::WriteReplacing(files, target.string(), "new\n", options), WriteStep::kDoneInPlace);
  EXPECT_EQ(clock.sleptMs,
            std::uint64_t{cvca::platform::kHeldTargetTries - 1} * cvca::platform::kHeldTargetRetryMs);
  EXPECT_EQ(ReadFileBytes(target), "new\n");
  EXPECT_EQ(ScratchFiles(dir.path()), std::vector<std::string>{});
}

TEST(Win32Files, AccessRulesTravelFromOneHandleToAnother) {
  cvca::fakes::TempDir dir;
  const auto from = dir.path() / "from";
  const auto to = dir.path() / "to";
  WriteFileBytes(from, "a");
  WriteFileBytes(to, "b");
  auto& files = cvca::platform::GetFileSystem();
  auto source = files.Open(from.string(), cvca::platform::OpenMode::kInspect);
  auto target = files.Open(to.string(), cvca::platform::OpenMode::kRewrite);
  ASSERT_TRUE(source && target);
  cvca::platform::AccessRules rules;
  ASSERT_TRUE(source->GetAccess(rules)) << ::GetLastError();
  EXPECT_FALSE(rules.descriptor.empty());
  EXPECT_TRUE(target->SetAccess(rules)) << ::GetLastError();
  // A descriptor that is none is refused, not taken for "no rules at all".
  EXPECT_FALSE(target->SetAccess(cvca::platform::AccessRules{}));
  cvca::platform::FileFacts facts;
  ASSERT_TRUE(target->Facts(facts));
  EXPECT_EQ(facts.kind, cvca::platform::FileKind::kRegular);
  EXPECT_EQ(facts.links, 1u);
  EXPECT_EQ(facts.size, 1u);
}

}  // namespace
