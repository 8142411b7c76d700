/*
 * Tests how the setup program's own path is found: the platform's program path comes first, and
 * otherwise the process image's device path is turned into a drive-letter path by matching its
 * volume prefix against each drive's device target. The fixture swaps the errors, file system and
 * process image seams for fakes, so each test sets drives, a device path or a program path on them
 * and checks the result and how many drive targets were asked. The last two tests use the real
 * system instead of fakes.
 */
#include "payload/setup_program.h"

#include <gtest/gtest.h>

#include <cctype>

#include "base/utf.h"
#include "fakes/fake_files.h"
#include "fakes/fake_platform.h"

namespace {

using cvca::platform::ScopedOverride;

// Each ScopedOverride is declared after the fake it points at, so the fake exists before it is
// installed and outlives the override when members are destroyed in reverse order.
class SetupProgramTest : public testing::Test {
 protected:
  cvca::fakes::FakeErrors errors_;
  ScopedOverride<cvca::platform::Errors> useErrors_{errors_};
  cvca::fakes::ProgramFileSystem files_;
  ScopedOverride<cvca::platform::FileSystem> useFiles_{files_};
  cvca::fakes::FakeProcessImage image_;
  ScopedOverride<cvca::platform::ProcessImage> useImage_{image_};
};

TEST_F(SetupProgramTest, DevicePathToDrivePath) {
  image_.drives = {{u'C', u"\\Device\\HarddiskVolume1"},
                   {u'D', u"\\Device\\HarddiskVolume12"},
                   {u'E', u"\\Device\\CdRom0"},
                   {u'F', u"\\Device\\CdRom0"},
                   {u'Z', u"\\Device\\Mup"}};
  // The capacity counts the terminator: "C:\abc" is 6 characters plus 1, which fits 7, while
  // "C:\abcd" needs 8.
  const struct {
    std::u16string device;
    std::size_t capacity;
    const char16_t* want;  // null: the conversion fails
  } cases[] = {
      {u"\\Device\\HarddiskVolume12\\x\\setup.exe", 260, u"D:\\x\\setup.exe"},
      {u"\\Device\\HarddiskVolume1\\setup.exe", 260, u"C:\\setup.exe"},
      {u"\\Device\\CdRom0\\setup.exe", 260, u"E:\\setup.exe"},  // the first letter wins
      {u"\\Device\\HarddiskVolume1\\", 260, u"C:\\"},
      {u"\\Device\\HarddiskVolume7\\setup.exe", 260, nullptr},   // no drive for the volume
      {u"\\device\\harddiskvolume1\\setup.exe", 260, nullptr},   // names compare case-sensitively
      {u"\\Device\\HarddiskVolume\\setup.exe", 260, nullptr},    // a prefix of a name is no match
      {u"\\Device\\HarddiskVolume1", 260, nullptr},              // only two backslashes
      {u"setup.exe", 260, nullptr},
      {u"", 260, nullptr},
      {u"\\Device\\HarddiskVolume1\\abc", 7, u"C:\\abc"},        // fits with its terminator
      {u"\\Device\\HarddiskVolume1\\abcd", 7, nullptr},          // does not
  };
  for (const auto& c : cases) {
    // The sentinel shows that a failed conversion leaves the output as it was.
    std::u16string out = u"untouched";
    const bool ok = cvca::payload::DevicePathToDrivePath(c.device, out, c.capacity);
    SCOPED_TRACE(cvca::Utf16ToUtf8(c.device));
    if (c.want == nullptr) {
      EXPECT_FALSE(ok);
      EXPECT_EQ(out, u"untouched");
    } else {
      EXPECT_TRUE(ok);
      EXPECT_EQ(cvca::Utf16ToUtf8(out), cvca::Utf16ToUtf8(c.want));
    }
  }
}

TEST_F(SetupProgramTest, DriveLetterForDeviceAsksEachLetterInOrder) {
  image_.drives = {{u'Q', u"\\Device\\Target"}};
  EXPECT_EQ(cvca::payload::DriveLetterForDevice(u"\\Device\\Target"), u'Q');
  // Letters are asked from A onward and the search stops at the first match, so finding Q costs 17
  // queries, while a device with no drive asks all 26.
  EXPECT_EQ(image_.targetQueries, 'Q' - 'A' + 1);
  image_.targetQueries = 0;
  EXPECT_EQ(cvca::payload::DriveLetterForDevice(u"\\Device\\Other"), 0);
  EXPECT_EQ(image_.targetQueries, 26);
}

TEST_F(SetupProgramTest, ProgramPathComesFirst) {
  files_.program = "/opt/setup/setup.exe";
  image_.deviceImagePath = u"\\Device\\HarddiskVolume1\\other.exe";
  image_.drives = {{u'C', u"\\Device\\HarddiskVolume1"}};
  std::u16string path;
  ASSERT_TRUE(cvca::payload::FindSetupProgramPath(path, 4096));
  EXPECT_EQ(cvca::Utf16ToUtf8(path), "/opt/setup/setup.exe");
  // With a program path present, the device-path fallback never runs, so no drive target is
  // queried.
  EXPECT_EQ(image_.targetQueries, 0);
  // A path longer than the buffer is cut, as the system cuts it.
  ASSERT_TRUE(cvca::payload::FindSetupProgramPath(path, 5));
  // A capacity of 5 leaves room for 4 characters plus the terminator, which gives "/opt".
  EXPECT_EQ(cvca::Utf16ToUtf8(path), "/opt");
}

TEST_F(SetupProgramTest, DevicePathIsTheFallback) {
  image_.deviceImagePath = u"\\Device\\HarddiskVolume12\\x\\setup.exe";
  image_.drives = {{u'D', u"\\Device\\HarddiskVolume12"}};
  std::u16string path;
  ASSERT_TRUE(cvca::payload::FindSetupProgramPath(path, 4096));
  EXPECT_EQ(cvca::Utf16ToUtf8(path), "D:\\x\\setup.exe");

  // Without any drive mapping, the device path cannot be converted, and the search fails.
  image_.drives.clear();
  EXPECT_FALSE(cvca::payload::FindSetupProgramPath(path, 4096));
  image_.deviceImagePath.reset();
  EXPECT_FALSE(cvca::payload::FindSetupProgramPath(path, 4096));
  // A device path that does not fit the platform's MAX_PATH buffer is not known.
  image_.deviceImagePath = u"\\Device\\HarddiskVolume12\\" + std::u16string(260, u'a');
  image_.drives = {{u'D', u"\\Device\\HarddiskVolume12"}};
  EXPECT_FALSE(cvca::payload::FindSetupProgramPath(path, 4096));
}

// Runs against the real platform with the largest capacity, so it expects the path of the running
// test binary.
TEST(SetupProgramOnThisSystem, FindsThisTestProgram) {
  std::u16string path;
  ASSERT_TRUE(cvca::payload::FindSetupProgramPath(path, 32767));
  EXPECT_NE(cvca::Utf16ToUtf8(path).find("cvca_tests"), std::string::npos);
}

}  // namespace

namespace {

// The cast to unsigned char keeps std::tolower defined for bytes above 127.
std::string Lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// Where the system has device paths, the fallback leads to the same file.
TEST(SetupProgramOnThisSystem, DevicePathLeadsToTheSameProgram) {
  // Skips on systems whose process image gives no device path.
  const auto device = cvca::platform::GetProcessImage().DeviceImagePath(cvca::payload::kDevicePathCapacity);
  if (!device) GTEST_SKIP() << "no device paths here";
  std::u16string drivePath;
  ASSERT_TRUE(cvca::payload::DevicePathToDrivePath(*device, drivePath, 4096)) << cvca::Utf16ToUtf8(*device);
  const auto program = cvca::platform::GetFileSystem().ProgramPath();
  ASSERT_TRUE(program);
  EXPECT_EQ(Lower(cvca::Utf16ToUtf8(drivePath)), Lower(*program)) << cvca::Utf16ToUtf8(*device);
}

}  // namespace
