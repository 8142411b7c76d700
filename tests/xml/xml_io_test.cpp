#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "fakes/temp_dir.h"
#include "platform/files.h"
#include "xml/xml.h"
#include "xml_fixture.h"

namespace {

using cvca::fakes::ReadFileBytes;
using cvca::fakes::WriteFileBytes;
using cvca::testing::XmlTest;

class XmlIoTest : public XmlTest {
 protected:
  std::int32_t LoadFile(CXml& xml, const std::string& name, const std::string& bytes, int verify = 0) {
    WriteFileBytes(dir_.path() / name, bytes);
    return xml.Load(Wide(name).c_str(), verify);
  }
};

TEST_F(XmlIoTest, WriterFormatIsByteExact) {
  CXml xml;
  ASSERT_EQ(xml.Parse("<config><agent><uuid>X</uuid></agent></config>"), 1);
  EXPECT_EQ(xml.SaveFile(u"out.xml", 0), 1);
  EXPECT_EQ(ReadFileBytes(dir_.path() / "out.xml"),
            " <config>\n  <agent>\n   <uuid>X</uuid>\n  </agent>\n </config>\n");

  CXml mixed;
  ASSERT_EQ(mixed.Parse("<c a='1' b=\"2\">lost<e/><t></t><d><![CDATA[ keep ]]></d><p>x<q>y</q>z</p></c>"), 1);
  EXPECT_EQ(mixed.Text(),
            " <c a='1' b='2'>\n"
            "  <e />\n"
            "  <t />\n"
            "  <d><![CDATA[ keep ]]></d>\n"
            "  <p>\n"
            "   <q>y</q>\n"
            "  </p>\n"
            " </c>\n")
      << "text beside children is not written";
  CXml empty;
  EXPECT_EQ(empty.Text(), "");
}

// Values holding markup characters are escaped so that the file loads back
// with the same values; anything else is written as it is.
TEST_F(XmlIoTest, RoundTripOfValuesWithMarkupCharacters) {
  struct Case {
    const char* value;
    const char* written;  // the line of the text element
  } cases[] = {
      {"plain", "<v>plain</v>"},
      {"a&b", "<v>a&amp;b</v>"},
      {"Tom & Jerry", "<v>Tom &amp; Jerry</v>"},
      {"1 < 2 > 0", "<v>1 &lt; 2 > 0</v>"},
      {"x]]>y", "<v>x]]&gt;y</v>"},
      {"it's \"quoted\"", "<v>it's \"quoted\"</v>"},
      {"&amp; & &lt;", "<v>&amp;amp; &amp; &amp;lt;</v>"},
      {"Grüße", "<v>Grüße</v>"},
  };
  for (const auto& c : cases) {
    CXml xml;
    ASSERT_EQ(xml.Parse("<config />"), 1);
    ASSERT_EQ(xml.Add("config/v", c.value), 1);
    ASSERT_EQ(xml.Add("config/d", c.value), 1);
    ASSERT_EQ(xml.SetCData("config/d", c.value), 1);
    ASSERT_EQ(xml.Add("config/@attr", c.value), 1);
    ASSERT_EQ(xml.SaveFile(u"round.xml", 0), 1);
    const std::string file = ReadFileBytes(dir_.path() / "round.xml");
    EXPECT_NE(file.find(c.written), std::string::npos) << file;
    CXml back;
    ASSERT_EQ(back.Load(u"round.xml", 0), 1) << file;
    EXPECT_EQ(Take(back.Get("config/v")), c.value);
    EXPECT_EQ(Take(back.Get("config/d")), c.value);
    EXPECT_EQ(Take(back.Get("config@attr")), c.value);
    EXPECT_EQ(back.Text(), file) << "a second save writes the same bytes";
  }
}

TEST_F(XmlIoTest, AttributeValuesKeepQuotesAndWhitespace) {
  CXml xml;
  ASSERT_EQ(xml.Parse("<config />"), 1);
  ASSERT_EQ(xml.Add("config/@a", "it's <\"x\"> &\t\r\n"), 1);
  EXPECT_EQ(xml.Text(), " <config a='it&apos;s &lt;\"x\"> &amp;&#9;&#13;&#10;' />\n");
  CXml back;
  ASSERT_EQ(back.Parse(xml.Text().c_str()), 1);
  EXPECT_EQ(Take(back.Get("config@a")), "it's <\"x\"> &\t\r\n");
}

TEST_F(XmlIoTest, ReadingTrimsEachLineOfText) {
  CXml xml;
  ASSERT_EQ(LoadFile(xml, "t.xml",
                     " <c>\n  <a>  one\n   two  </a>\n  <b><![CDATA[  keep\n  this ]]></b>\n"
                     "  <r>  a &amp; b  </r>\n  <s>x &amp;\n  y</s>\n </c>\n"),
            1);
  EXPECT_EQ(Take(xml.Get("c/a")), "onetwo") << "line breaks inside a text are lost";
  EXPECT_EQ(Take(xml.Get("c/b")), "  keep\n  this ");
  EXPECT_EQ(Take(xml.Get("c/r")), "a & b") << "blanks beside a reference stay";
  EXPECT_EQ(Take(xml.Get("c/s")), "x &y");
}

TEST_F(XmlIoTest, LoadSkipsDeclarationAndShortLines) {
  struct Case {
    const char* name;
    const char* bytes;
    std::int32_t loaded;
  } cases[] = {
      {"declaration line", "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n <c>\n  <a>1</a>\n </c>\n", 1},
      {"declaration sharing the first tag's line", "<?xml version=\"1.0\"?><c>\n  <a>1</a>\n </c>\n", 0},
      {"four-byte start tag line is skipped", " <c>\n<a>\n   1</a>\n </c>\n", 0},
      {"five-byte start tag line is read", " <c>\n<a>\r\n   1</a>\n </c>\n", 1},
      {"ends before the top-level end tag", " <c>\n  <a>1</a>\n", 1},
      {"empty file", "", 1},
      {"malformed", " <c>\n  <a>1</b>\n </c>\n", 0},
      {"second top-level element", " <c />\n <d />\n", 0},
  };
  for (const auto& c : cases) {
    CXml xml;
    EXPECT_EQ(LoadFile(xml, "f.xml", c.bytes), c.loaded) << c.name;
    EXPECT_EQ(xml.IsLoaded(), c.loaded) << c.name;
    EXPECT_EQ(TakeLog(), "") << c.name;
  }
  CXml xml;
  ASSERT_EQ(LoadFile(xml, "f.xml", " <c>\n  <a>1</a>\n"), 1);
  EXPECT_EQ(Take(xml.Get("c/a")), "1");
  ASSERT_EQ(LoadFile(xml, "f.xml", ""), 1);
  EXPECT_EQ(xml.GetChildCount(nullptr), 0);
}

TEST_F(XmlIoTest, LongLinesArePassedInPieces) {
  const std::string value(5000, 'v');
  CXml xml;
  ASSERT_EQ(LoadFile(xml, "long.xml", " <c>\n  <a>" + value + "</a>\n </c>\n"), 1);
  EXPECT_EQ(Take(xml.Get("c/a")), value);
}

TEST_F(XmlIoTest, LoadFailures) {
  CXml xml;
  EXPECT_EQ(xml.Load(u"missing.xml", 0), 0);
  const std::string missing = TakeLog();
  EXPECT_NE(missing.find("ERROR: CXml::Load: of missing.xml failed with error -1 : 2 "), std::string::npos)
      << missing;
  std::filesystem::create_directory(dir_.path() / "folder");
  EXPECT_EQ(xml.Load(u"folder", 0), 0);
  EXPECT_NE(TakeLog().find("ERROR: CXml::Load: _tfopen_s"), std::string::npos);
  EXPECT_EQ(xml.Load(nullptr, 0), 0);
}

TEST_F(XmlIoTest, ParseReportsTheLineAndExpatsText) {
  CXml xml;
  EXPECT_EQ(xml.Parse("<c>\n<a></b>\n</c>"), 0);
  const std::string log = TakeLog();
  EXPECT_NE(log.find("ERROR: Parse error at line u:2\nmismatched tag\n"), std::string::npos) << log;
  EXPECT_EQ(xml.IsLoaded(), 0);
  EXPECT_EQ(xml.Get("c"), nullptr) << "a failed reading leaves the document not loaded";
  EXPECT_EQ(xml.Parse("<c><a>1</a></c>"), 1);
  EXPECT_EQ(xml.IsLoaded(), 1);
}

TEST_F(XmlIoTest, AFailedLoadUnloadsAPreviouslyLoadedDocument) {
  CXml xml;
  ASSERT_EQ(xml.Parse("<c><a>1</a></c>"), 1);
  EXPECT_EQ(xml.Load(u"missing.xml", 0), 0);
  EXPECT_EQ(xml.IsLoaded(), 0);
  EXPECT_EQ(xml.Get("c/a"), nullptr);
}

TEST_F(XmlIoTest, SaveWithBackupKeepsThePreviousFile) {
  std::filesystem::create_directory(dir_.path() / "install");
  WriteFileBytes(dir_.path() / "local.xml", "previous");
  cvca::fakes::ScopedCurrentDirectory inInstall(dir_.path() / "install");
  CXml xml;
  ASSERT_EQ(xml.Parse("<config><a>1</a></config>"), 1);
  EXPECT_EQ(xml.SaveFile(u"../local.xml", 1), 1);
  EXPECT_EQ(ReadFileBytes(dir_.path() / "local.old"), "previous");
  EXPECT_EQ(ReadFileBytes(dir_.path() / "local.xml"), " <config>\n  <a>1</a>\n </config>\n");
  EXPECT_FALSE(std::filesystem::exists(dir_.path() / "local.xml.tmp"));
  EXPECT_EQ(xml.SaveFile(u"../local.xml", 1), 1);
  EXPECT_EQ(ReadFileBytes(dir_.path() / "local.old"), " <config>\n  <a>1</a>\n </config>\n");
}

TEST_F(XmlIoTest, BackupOfAShortNameNeverCopiesTheFileOntoItself) {
  WriteFileBytes(dir_.path() / "abc", "previous");
  CXml xml;
  ASSERT_EQ(xml.Parse("<c />"), 1);
  EXPECT_EQ(xml.SaveFile(u"abc", 1), 1);
  EXPECT_EQ(ReadFileBytes(dir_.path() / "abc"), " <c />\n");
}

TEST_F(XmlIoTest, SaveFailuresLeaveTheTargetAlone) {
  CXml xml;
  ASSERT_EQ(xml.Parse("<c />"), 1);
  EXPECT_EQ(xml.SaveFile(u"no-such-dir/x.xml", 0), 0);
  const std::string log = TakeLog();
  // A missing folder is "file not found" on POSIX, "path not found" on Windows.
  EXPECT_TRUE(log.find("ERROR: CXml::SaveFile: _tfopen_s faile with error 2 : 2 ") != std::string::npos ||
              log.find("ERROR: CXml::SaveFile: _tfopen_s faile with error 3 : 3 ") != std::string::npos)
      << log;

  WriteFileBytes(dir_.path() / "two.xml", "old");
  CXml two;
  EXPECT_EQ(two.Add("a", "1"), 1);
  EXPECT_EQ(two.Add("b", "2"), 1);
  EXPECT_EQ(two.SaveFile(u"two.xml", 0), 0);
  EXPECT_EQ(ReadFileBytes(dir_.path() / "two.xml"), "old");
  EXPECT_NE(TakeLog().find("CXml::SaveFile: two.xml holds more than one top-level element"), std::string::npos);
}

TEST_F(XmlIoTest, HasFileBeenModifiedComparesWithTheLoadTime) {
  WriteFileBytes(dir_.path() / "m.xml", " <c />\n");
  cvca::platform::FileInfo info;
  ASSERT_TRUE(cvca::platform::GetFileSystem().Stat((dir_.path() / "m.xml").string(), info));
  CXml xml;
  clock_.fileTime = info.modifiedStamp;  // loaded in the same instant as the write
  ASSERT_EQ(xml.Load(u"m.xml", 0), 1);
  EXPECT_EQ(xml.HasFileBeenModified(), 0);
  clock_.fileTime = info.modifiedStamp - 1;
  ASSERT_EQ(xml.Load(u"m.xml", 0), 1);
  EXPECT_EQ(xml.HasFileBeenModified(), 1);
  EXPECT_EQ(xml.SaveFile(u"m.xml", 0), 1);
  EXPECT_EQ(xml.HasFileBeenModified(), 1) << "saving does not move the load time";

  std::filesystem::remove(dir_.path() / "m.xml");
  EXPECT_EQ(xml.HasFileBeenModified(), 0);
  EXPECT_NE(TakeLog().find("ERROR: CXml::HasFileBeenModified: failed to open the file"), std::string::npos);
  CXml never;
  EXPECT_EQ(never.HasFileBeenModified(), 0);
}

TEST_F(XmlIoTest, DumpWritesTheDocumentIntoTheLog) {
  CXml xml;
  ASSERT_EQ(xml.Parse("<c><a>1</a></c>"), 1);
  EXPECT_EQ(xml.Dump(), 0);
  EXPECT_EQ(ReadFileBytes(dir_.path() / "corvex_install.log"), " <c>\r\n  <a>1</a>\r\n </c>\r\n");
  InstallLog::ResetForTesting();
  EXPECT_EQ(xml.Dump(), 0) << "nothing without an open log";
}

}  // namespace
