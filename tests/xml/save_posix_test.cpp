// A writer killed at any moment of a save leaves the old file or the new
// one, whole.
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>

#include "fakes/child_process.h"
#include "fakes/temp_dir.h"
#include "xml/xml.h"
#include "xml_fixture.h"

namespace {

using cvca::fakes::ReadFileBytes;
using cvca::fakes::XmlTest;

class SaveKillTest : public XmlTest {};

std::string BuildDocument(CXml& xml, char fill, int items) {
  EXPECT_EQ(xml.Parse("<config />"), 1);
  const std::string value(200, fill);
  for (int i = 0; i < items; ++i) xml.Add("config/list/item", value.c_str());
  return xml.Text();
}

TEST_F(SaveKillTest, KilledWriterLeavesOldOrNewFileWhole) {
  CXml small, large;
  const std::string smallText = BuildDocument(small, 's', 10);
  const std::string largeText = BuildDocument(large, 'L', 4000);  // about 850 KB
  ASSERT_EQ(small.SaveFile(u"local.xml", 0), 1);

  int sawSmall = 0, sawLarge = 0;
  for (int round = 0; round < 60; ++round) {
    cvca::fakes::ChildProcess child = cvca::fakes::ChildProcess::Fork([&] {
      for (;;) {
        large.SaveFile(u"local.xml", 1);
        small.SaveFile(u"local.xml", 1);
      }
      return 0;
    });
    ASSERT_TRUE(child.started());
    // Kill it after a different delay each round: somewhere in a write,
    // a sync, a rename or a backup copy.
    timespec delay{0, 300000L + 97000L * round};
    nanosleep(&delay, nullptr);
    child.Kill();
    child.Wait();

    const std::string now = ReadFileBytes(dir_.path() / "local.xml");
    ASSERT_TRUE(now == smallText || now == largeText) << "round " << round << ": torn file of " << now.size()
                                                      << " bytes";
    (now == smallText ? sawSmall : sawLarge)++;
    CXml back;
    ASSERT_EQ(back.Load(u"local.xml", 0), 1);
  }
  EXPECT_GT(sawSmall + sawLarge, 0);
  RecordProperty("small", sawSmall);
  RecordProperty("large", sawLarge);
}

}  // namespace
