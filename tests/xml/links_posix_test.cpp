// Writers of configuration files, the blob's scratch file and the install
// log in a folder every user may write (mode 1777, as /tmp): links someone
// placed there beforehand, and a disk that fills up during a save.
#include <gmock/gmock.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "fakes/temp_dir.h"
#include "frame/install_log.h"
#include "legacy/convert_config.h"
#include "fakes/forwarding_files.h"
#include "legacy/old_xml.h"
#include "platform/files.h"
#include "xml/xml.h"
#include "xml_fixture.h"

namespace {

namespace fs = std::filesystem;
using cvca::fakes::ReadFileBytes;
using cvca::fakes::ScratchFiles;
using cvca::fakes::WriteFileBytes;

constexpr char kSecret[] = "root only\n";

// A shared folder and, outside it, files only root may read or write, which
// links in the shared folder point to. The links belong to the test's own
// user, so the kernel's protection of links in sticky folders (which only
// stops following links of other users) does not hide a writer that
// follows them.
class SharedFolderTest : public cvca::fakes::XmlTest {
 protected:
  SharedFolderTest() {
    fs::create_directory(Shared());
    ::chmod(Shared().c_str(), 01777);
  }
  fs::path Shared() const { return dir_.path() / "shared"; }
  fs::path Victim(const std::string& name) {
    const fs::path path = dir_.path() / name;
    WriteFileBytes(path, kSecret);
    ::chmod(path.c_str(), 0600);
    return path;
  }
  void Link(const fs::path& target, const std::string& name) { fs::create_symlink(target, Shared() / name); }
  static bool IsRegular(const fs::path& path) { return fs::is_regular_file(fs::symlink_status(path)); }
};

TEST_F(SharedFolderTest, SaveAndBackupReplaceLinksInsteadOfWritingThrough) {
  WriteFileBytes(Shared() / "local.xml", "<config><old>1</old></config>");
  const fs::path victim = Victim("shadow");
  Link(victim, "local.old");
  CXml xml;
  ASSERT_EQ(xml.Parse("<config><a>1</a></config>"), 1);
  EXPECT_EQ(xml.SaveFile(Wide((Shared() / "local.xml").string()).c_str(), 1), 1);
  EXPECT_EQ(ReadFileBytes(victim), kSecret);
  EXPECT_TRUE(IsRegular(Shared() / "local.old"));
  EXPECT_EQ(ReadFileBytes(Shared() / "local.old"), "<config><old>1</old></config>");
  EXPECT_EQ(ReadFileBytes(Shared() / "local.xml"), " <config>\n  <a>1</a>\n </config>\n");

  // A link at the file's own name: replaced by the new file. The backup
  // does not copy the bytes of the file it points to into the shared folder.
  fs::remove(Shared() / "local.xml");
  fs::remove(Shared() / "local.old");
  Link(victim, "local.xml");
  EXPECT_EQ(xml.SaveFile(Wide((Shared() / "local.xml").string()).c_str(), 1), 1);
  EXPECT_EQ(ReadFileBytes(victim), kSecret);
  EXPECT_TRUE(IsRegular(Shared() / "local.xml"));
  EXPECT_FALSE(fs::exists(fs::symlink_status(Shared() / "local.old")));
  EXPECT_EQ(ScratchFiles(Shared()), std::vector<std::string>{});
}

TEST_F(SharedFolderTest, OlderFormatRewriteReplacesALink) {
  const fs::path victim = Victim("shadow");
  // The rewrite's input is read first; the link then stands where the
  // output goes.
  const std::string path = (Shared() / "local.xml").string();
  OldXML legacy(path);
  ASSERT_EQ(legacy.LoadText("<agent><uuid>X</uuid></agent>"), 1);
  Link(victim, "local.xml");
  EXPECT_EQ(legacy.SaveFile(), 1);
  EXPECT_EQ(ReadFileBytes(victim), kSecret);
  EXPECT_TRUE(IsRegular(path));
  EXPECT_EQ(ReadFileBytes(path), "<config><agent><uuid>X</uuid>\n</agent>\n</config>");
}

TEST_F(SharedFolderTest, ConversionReplacesALinkPlacedWhileItWrites) {
  const fs::path victim = Victim("shadow");
  WriteFileBytes(Shared() / "local.xml", "<a>1</a>\n");
  // Just as the new file is created, someone puts a link at its name.
  cvca::fakes::ForwardingFiles files;
  bool planted = false;
  files.open = [&](const std::string& p, cvca::platform::OpenMode m) {
    if (m == cvca::platform::OpenMode::kCreateNew && !planted) {
      planted = true;
      fs::create_symlink(victim, Shared() / "local.xml");
    }
    return files.real.Open(p, m);
  };
  cvca::platform::ScopedOverride<cvca::platform::FileSystem> useFiles(files);
  EXPECT_EQ(cvca::legacy::ConvertConfig(Wide(Shared().string()).c_str()), -1);
  EXPECT_TRUE(planted);
  EXPECT_EQ(ReadFileBytes(victim), kSecret);
  EXPECT_TRUE(IsRegular(Shared() / "local.xml"));
  EXPECT_EQ(ReadFileBytes(Shared() / "local.xml"), "<a>1</a>\r\n");
  EXPECT_EQ(ReadFileBytes(Shared() / "local.old"), "<a>1</a>\n");
}

TEST_F(SharedFolderTest, ScratchFilesAreNewEvenWhereEveryNameIsTaken) {
  const fs::path victim = Victim("shadow");
  // Links at the names a careless writer would use.
  for (const char* name : {"out.bin.partial", "out.bin.tmp", "out.bin.old"}) Link(victim, name);
  EXPECT_EQ(cvca::platform::WriteReplacing(cvca::platform::GetFileSystem(), (Shared() / "out.bin").string(), "blob"),
            cvca::platform::WriteStep::kDone);
  EXPECT_EQ(ReadFileBytes(victim), kSecret);
  EXPECT_EQ(ReadFileBytes(Shared() / "out.bin"), "blob");
}

TEST_F(SharedFolderTest, LogRefusesALinkAndAnythingButAFile) {
  const fs::path victim = Victim("shadow");
  const fs::path log = Shared() / InstallLog::kFileName;
  cvca::fakes::ScopedCurrentDirectory inShared(Shared());
  // A link or a pipe at the log's name: the lines go to a new log beside it.
  // A folder there cannot be opened as a file at all: no log.
  struct Case {
    const char* name;
    void (*place)(const fs::path& log, const fs::path& victim);
    bool besideIt;
  } cases[] = {
      {"link to a file", [](const fs::path& l, const fs::path& v) { fs::create_symlink(v, l); }, true},
      {"dangling link", [](const fs::path& l, const fs::path& v) { fs::create_symlink(v.string() + ".new", l); }, true},
      {"pipe", [](const fs::path& l, const fs::path&) { ASSERT_EQ(::mkfifo(l.c_str(), 0666), 0); }, true},
      {"folder", [](const fs::path& l, const fs::path&) { fs::create_directory(l); }, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    InstallLog::ResetForTesting();
    for (const auto& entry : fs::directory_iterator(Shared())) fs::remove_all(entry.path());
    c.place(log, victim);
    InstallLog::Open();
    EXPECT_EQ(InstallLog::Stream() != nullptr, c.besideIt);
    InstallLog::Error("caExtractBlob: a line nobody may receive");
    EXPECT_EQ(ReadFileBytes(victim), kSecret);
    EXPECT_FALSE(fs::exists(victim.string() + ".new"));
    std::vector<fs::path> beside;
    for (const auto& entry : fs::directory_iterator(Shared())) {
      if (entry.path().filename() != InstallLog::kFileName) beside.push_back(entry.path());
    }
    ASSERT_EQ(beside.size(), c.besideIt ? 1u : 0u);
    if (c.besideIt) {
      EXPECT_THAT(beside[0].filename().string(), ::testing::MatchesRegex("corvex_install\\.[a-z0-9]{8}\\.log"));
      const std::string lines = ReadFileBytes(beside[0]);
      EXPECT_THAT(lines, ::testing::HasSubstr("InstallLog::Open: corvex_install.log is not written to: it is "));
      EXPECT_THAT(lines, ::testing::HasSubstr("a line nobody may receive"));
    }
  }
  InstallLog::ResetForTesting();
  for (const auto& entry : fs::directory_iterator(Shared())) fs::remove_all(entry.path());
  InstallLog::Open();
  EXPECT_NE(InstallLog::Stream(), nullptr) << "a plain file is the log";
  InstallLog::ResetForTesting();
}

// A small file system that runs full. Needs root (or the right to mount).
class FullDiskTest : public cvca::fakes::XmlTest {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "mounting a small tmpfs needs root";
    disk_ = dir_.path() / "disk";
    fs::create_directory(disk_);
    if (::mount("tmpfs", disk_.c_str(), "tmpfs", 0, "size=64k") != 0) {
      GTEST_SKIP() << "tmpfs cannot be mounted here: " << std::strerror(errno);
    }
    mounted_ = true;
  }
  void TearDown() override {
    if (mounted_) ::umount2(disk_.c_str(), MNT_DETACH);
  }
  // Fills the disk but for about `left` bytes.
  void Fill(std::size_t left) {
    const std::string block(1024, 'f');
    for (int i = 0;; ++i) {
      const fs::path part = disk_ / ("filler" + std::to_string(i));
      WriteFileBytes(part, block);
      if (fs::file_size(part) != block.size()) break;
    }
    // Free a little again: room for a small file, not for a large one.
    for (int i = 0; left > 0 && fs::exists(disk_ / ("filler" + std::to_string(i))); ++i) {
      fs::remove(disk_ / ("filler" + std::to_string(i)));
      left = left > 1024 ? left - 1024 : 0;
    }
  }
  fs::path disk_;
  bool mounted_ = false;
};

TEST_F(FullDiskTest, SaveOnAFullDiskKeepsTheFileAndItsBackupWhole) {
  const std::string before = " <config>\n  <a>1</a>\n </config>\n";
  WriteFileBytes(disk_ / "local.xml", before);
  WriteFileBytes(disk_ / "local.old", "older\n");
  Fill(4096);
  CXml xml;
  ASSERT_EQ(xml.Parse(("<config><a>" + std::string(32 * 1024, 'x') + "</a></config>").c_str()), 1);
  TakeLog();
  EXPECT_EQ(xml.SaveFile(Wide((disk_ / "local.xml").string()).c_str(), 1), 0);
  EXPECT_NE(TakeLog().find("ERROR: CXml::SaveFile: failed to write "), std::string::npos);
  EXPECT_EQ(ReadFileBytes(disk_ / "local.xml"), before);
  // The backup of the small file fitted; had it not, the older one would stand.
  const std::string backup = ReadFileBytes(disk_ / "local.old");
  EXPECT_TRUE(backup == before || backup == "older\n") << backup;
  EXPECT_EQ(ScratchFiles(disk_), std::vector<std::string>{});
  CXml again;
  EXPECT_EQ(again.Load(Wide((disk_ / "local.xml").string()).c_str(), 0), 1);
}

TEST_F(FullDiskTest, OlderFormatRewriteOnAFullDiskLeavesTheOldFile) {
  std::string old = "<agent>";
  for (int i = 0; i < 2000; ++i) old += "<k" + std::to_string(i) + ">value</k" + std::to_string(i) + ">";
  old += "</agent>";
  const std::string path = (disk_ / "local.xml").string();
  WriteFileBytes(path, old);
  Fill(2048);
  OldXML legacy(path);
  ASSERT_EQ(legacy.Load(), 1);
  TakeLog();
  EXPECT_EQ(legacy.SaveFile(), 0);
  EXPECT_NE(TakeLog().find("ERROR: OldXML::SaveFile: failed to write "), std::string::npos);
  EXPECT_EQ(ReadFileBytes(path), old);
  EXPECT_EQ(ScratchFiles(disk_), std::vector<std::string>{});
}

}  // namespace
