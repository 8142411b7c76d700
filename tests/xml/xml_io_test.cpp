#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "fakes/fake_files.h"
#include "fakes/temp_dir.h"
#include "platform/files.h"
#include "xml/xml.h"
#include "xml_fixture.h"

namespace {

using cvca::fakes::ReadFileBytes;
using cvca::fakes::WriteFileBytes;
using cvca::fakes::XmlTest;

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

// The reader drops a last piece of 4 bytes or fewer of a line longer than
// its 1023-byte pieces, and any line of 4 bytes or fewer or beginning with
// "<?xml": the writer keeps every value clear of that.
TEST_F(XmlIoTest, LongLinesAndShortCDataLinesReadBack) {
  for (std::size_t length = 990; length <= 2100; ++length) {
    if (length > 1060 && length < 2020) continue;
    const std::string text(length, 't');
    const std::string cdata = "first\n" + std::string(length, 'c') + "\nab\n\n<?xml x?>\n" + std::string(length, 'd') + "\nz";
    CXml xml;
    ASSERT_EQ(xml.Parse("<config />"), 1);
    ASSERT_EQ(xml.Add("config/v", text.c_str()), 1);
    ASSERT_EQ(xml.AddCData("config/d", cdata.c_str()), 1);
    ASSERT_EQ(xml.Add("config/@a", text.c_str()), 1);
    CXml back;
    ASSERT_EQ(back.LoadText(xml.Text(), 0), 1) << length;
    EXPECT_EQ(Take(back.Get("config/v")), text) << length;
    EXPECT_EQ(Take(back.Get("config/d")), cdata) << length;
    EXPECT_EQ(Take(back.Get("config@a")), text) << length;
  }
  CXml usual;
  ASSERT_EQ(usual.Parse("<config><a><![CDATA[x\ny]]></a></config>"), 1);
  EXPECT_EQ(usual.Text(), " <config>\n  <a><![CDATA[x\ny]]></a>\n </config>\n") << "lines read whole stay as they are";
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
                     "  <r>  a &amp; b  </r>\n  <s>x &amp;\n  y</s>\n"
                     "  <t>line1&#13;&#10;&#9;line2&#10;  end</t>\n  <u>&#10;x&#32;</u>\n"
                     "  <v>x &amp; \r\n  y  \r\n z</v>\n </c>\n"),
            1);
  EXPECT_EQ(Take(xml.Get("c/a")), "onetwo") << "line breaks inside a text are lost";
  EXPECT_EQ(Take(xml.Get("c/b")), "  keep\n  this ");
  EXPECT_EQ(Take(xml.Get("c/r")), "a & b") << "blanks beside a reference stay";
  EXPECT_EQ(Take(xml.Get("c/s")), "x &y");
  EXPECT_EQ(Take(xml.Get("c/t")), "line1\r\n\tline2\n  end") << "references to blanks are text";
  EXPECT_EQ(Take(xml.Get("c/u")), "\nx ");
  EXPECT_EQ(Take(xml.Get("c/v")), "x &yz") << "a CR LF ends a line as a line feed does";
}

TEST_F(XmlIoTest, EntityOfADocumentTypeIsTextLikeAReference) {
  // The replacement text is longer than any character a reference can stand
  // for, and keeps its blanks like one.
  CXml xml;
  ASSERT_EQ(LoadFile(xml, "t.xml",
                     "<!DOCTYPE c [ <!ENTITY e \" two words \"> ]>\n <c>\n  <r>a &e; b</r>\n  <s>x &amp; y</s>\n </c>\n"),
            1);
  EXPECT_EQ(Take(xml.Get("c/r")), "a  two words  b");
  EXPECT_EQ(Take(xml.Get("c/s")), "x & y");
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
  ASSERT_EQ(LoadFile(xml, "f.xml", " <c>\n  <a>1</a>\n</c>"), 1);
  EXPECT_EQ(Take(xml.Get("c/a")), "1");
  ASSERT_EQ(LoadFile(xml, "f.xml", ""), 1);
  EXPECT_EQ(xml.GetChildCount(nullptr), 0);
}

// A file that stops inside its top-level element was cut off while it was
// written: loading it would make the part before the cut the whole
// configuration. An end tag that only a skipped short line holds (the reader
// never gives pieces of 4 bytes or fewer to the parser) is still there in
// the file: such a file is whole.
TEST_F(XmlIoTest, FileCutOffInsideItsTopLevelElementIsRefused) {
  // 1025 bytes without a line feed: a piece of 1023 that ends in "</", and
  // "c>", which the reader skips.
  const std::string longTail = "  <a>" + std::string(1012, 'x') + "</a></c>";
  struct Case {
    const char* name;
    std::string bytes;
    bool torn;
  } cases[] = {
      {"cut after a child", " <c>\n  <a>1</a>\n", true},
      {"cut inside a text", " <c>\n  <a>1", true},
      {"cut inside the end tag", " <c>\n  <a>1</a>\n </c", true},
      {"cut in a nested element of the same name", " <c>\n  <c>1</c>\n", true},
      {"cut after the start tag", " <config>\n", true},
      {"cut inside the first start tag", "<config", true},
      {"cut inside the first start tag after blanks", " \r\n <config", true},
      {"cut inside the first start tag's name, a piece too short to read", "<con", true},
      {"cut inside the first start tag's attribute", " <config version='3", true},
      {"cut inside the first start tag after the declaration", "<?xml version='1.0'?>\n<config\n", true},
      {"cut inside a comment before the first start tag", "<!-- saved by", true},
      {"start tag on the declaration's line, which is never read",
       "<?xml version='1.0'?><config><a>1</a></config>\n", true},
      {"an empty element as short as a skipped piece", "<c/>", true},
      {"only blanks", " \r\n\t\n", false},
      {"only a declaration", "<?xml version='1.0'?>\n", false},
      {"only a declaration and a comment", "<?xml version='1.0'?>\n<!-- nothing yet -->\n", false},
      {"last line of four bytes is the end tag", " <c>\n  <a>1</a>\n</c>", false},
      {"end tag of four bytes with blank lines after it", " <c>\n  <a>1</a>\n</c>\n\n\n", false},
      {"skipped end tag tail with a blank before its >", " <c>\n" + longTail.substr(0, longTail.size() - 1) + " >",
       false},
      {"end tag split at the piece limit, its tail skipped", " <c>\n" + longTail, false},
      {"whole", " <c>\n  <a>1</a>\n </c>\n", false},
      {"empty", "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CXml xml;
    TakeLog();
    EXPECT_EQ(LoadFile(xml, "local.xml", c.bytes), c.torn ? 0 : 1);
    EXPECT_EQ(xml.IsLoaded(), c.torn ? 0 : 1);
    const std::string log = TakeLog();
    if (c.torn) {
      EXPECT_NE(log.find("ERROR: CXml::Load: local.xml ends before its top-level element is closed : 38 : "),
                std::string::npos)
          << log;
    } else {
      EXPECT_EQ(log, "");
    }
    // The same from memory, the exact way too.
    CXml exact;
    exact.ReadExactlyOnlyForTesting(true);
    EXPECT_EQ(exact.LoadText(c.bytes, 0), c.torn ? 0 : 1);
  }
}

// The quick reading (the input's end announced to the parser) must give
// what the exact line-by-line reading gives.
TEST_F(XmlIoTest, QuickReadingEqualsTheExactOne) {
  const std::string cases[] = {
      " <c>\n  <a>1</a>\n </c>\n",
      " <c>\n  <a>1</a>\n",                      // cut off inside the root
      " <c>\n  <a>x]",                             // cut off inside a text
      " <c>\n  <a><![CDATA[x\r",                  // inside a CDATA section
      "<a x='1\n\n2'/>\n",                        // empty root split by a skipped line
      "<a x='1\n\n2'/>\n<?xml tail",
      "<?xml version='1.0'?>\n<c>\n</c>\n   \n",
      " <c />\n <d />\n",
      std::string(" <c>") + std::string(1500, 'x') + "</c>\n",
      " <c>\n  <a>&amp; b</a>\n </c>\n\r",
  };
  for (const auto& text : cases) {
    for (int verify = 0; verify <= 1; ++verify) {
      CXml quick, exact;
      exact.ReadExactlyOnlyForTesting(true);
      EXPECT_EQ(quick.LoadText(text, verify), exact.LoadText(text, verify)) << text;
      EXPECT_EQ(quick.Text(), exact.Text()) << text;
    }
  }
  TakeLog();
}

// Reading, writing, looking up and releasing never recurse per level: a
// deeply nested document cannot exhaust the stack.
TEST_F(XmlIoTest, DeepNestingIsNoProblem) {
  auto nested = [](int depth) {
    std::string text;
    for (int i = 0; i < depth; ++i) text += "<a>";
    text += "x";
    for (int i = 0; i < depth; ++i) text += "</a>";
    return text;
  };
  CXml deep;
  ASSERT_EQ(deep.Parse(nested(200000).c_str()), 1);
  EXPECT_EQ(deep.Get("a/a/a/b"), nullptr);
  EXPECT_EQ(deep.Delete("a/a"), 1);
  EXPECT_EQ(deep.GetChildCount("a"), 0);
  ASSERT_EQ(deep.Parse(nested(200000).c_str()), 1);  // the whole tree released by the next reading

  // Written with an indent per level, so the text grows with the square of
  // the depth: a few thousand levels are enough to show the writer.
  CXml written;
  ASSERT_EQ(written.Parse(nested(3000).c_str()), 1);
  CXml back;
  ASSERT_EQ(back.LoadText(written.Text(), 0), 1);
  EXPECT_EQ(back.Text(), written.Text());
}

TEST_F(XmlIoTest, LongLinesArePassedInPieces) {
  const std::string value(5000, 'v');
  CXml xml;
  ASSERT_EQ(LoadFile(xml, "long.xml", " <c>\n  <a>" + value + "</a>\n </c>\n"), 1);
  EXPECT_EQ(Take(xml.Get("c/a")), value);
}

// A text is gathered from many pieces (every reference is one) and may be
// larger than any block the document keeps its texts in; a text continued
// after a child element joins the text before it. Each reads back whole, and
// stays so while later texts are read and others are edited. Element names
// are kept among the texts: they read back whole too.
TEST_F(XmlIoTest, TextsGatheredFromManyPiecesStayWhole) {
  std::string document = " <c>\n";
  std::vector<std::pair<std::string, std::string>> expected;
  for (int i = 0; i < 200; ++i) {
    // Lines of a text lose their line ends and indentation.
    const int lines = i % 50 == 49 ? 20000 : i % 7;  // four texts of about 200 KiB
    std::string source, text;
    for (int line = 0; line < lines; ++line) {
      source += "w" + std::to_string(line) + " &amp; x\n    ";
      text += "w" + std::to_string(line) + " & x";
    }
    source += "end" + std::to_string(i);
    text += "end" + std::to_string(i);
    const std::string name = (i % 50 == 48 ? std::string(1000, 'n') : "t") + std::to_string(i);
    document += "  <" + name + ">" + source + "</" + name + ">\n";
    expected.emplace_back("c/" + name, text);
  }
  document += "  <m>before &lt;<x>inner</x> after &gt; <y/>last</m>\n  <n>a &amp; <z/> &amp; b </n>\n </c>\n";
  expected.emplace_back("c/m", "before <after >last");
  expected.emplace_back("c/n", "a && b");
  CXml xml;
  ASSERT_EQ(xml.LoadText(document, 0), 1);
  for (const auto& [path, text] : expected) EXPECT_EQ(Take(xml.Get(path.c_str())), text) << path;

  ASSERT_EQ(xml.Set("c/t49", "edited"), 1);
  ASSERT_EQ(xml.Set("c/t3", nullptr), 1);
  EXPECT_EQ(Take(xml.Get("c/t49")), "edited");
  EXPECT_EQ(xml.Get("c/t3"), nullptr);
  for (const auto& [path, text] : expected) {
    if (path != "c/t49" && path != "c/t3") {
      EXPECT_EQ(Take(xml.Get(path.c_str())), text) << path;
    }
  }
  CXml back;
  ASSERT_EQ(back.LoadText(xml.Text(), 0), 1);
  EXPECT_EQ(Take(back.Get("c/t49")), "edited");
  EXPECT_EQ(Take(back.Get("c/t5")), expected[5].second);
  EXPECT_EQ(Take(back.Get(expected[148].first.c_str())), expected[148].second);
  EXPECT_EQ(Take(back.Get("c/m/x")), "inner");
}

TEST_F(XmlIoTest, LoadFailures) {
  CXml xml;
  EXPECT_EQ(xml.Load(u"missing.xml", 0), 0);
  const std::string missing = TakeLog();
  EXPECT_NE(missing.find("ERROR: CXml::Load: of missing.xml failed with error -1 : 2 "), std::string::npos)
      << missing;
  std::filesystem::create_directory(dir_.path() / "folder");
  EXPECT_EQ(xml.Load(u"folder", 0), 0);
  const std::string folder = TakeLog();
  // Windows does not open a folder as a file at all; POSIX opens it, and
  // the load refuses what it turned out to be.
  EXPECT_TRUE(folder.find("ERROR: CXml::Load: _tfopen_s") != std::string::npos ||
              folder.find("ERROR: CXml::Load: refused folder: it is a folder : 5 ") != std::string::npos)
      << folder;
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
  EXPECT_EQ(cvca::fakes::ScratchFiles(dir_.path()), std::vector<std::string>{});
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
  // A missing folder is "file not found" on POSIX, "path not found" on
  // Windows; the C runtime reports ENOENT for either.
  EXPECT_TRUE(log.find("ERROR: CXml::SaveFile: _tfopen_s faile with error 2 : 2 ") != std::string::npos ||
              log.find("ERROR: CXml::SaveFile: _tfopen_s faile with error 2 : 3 ") != std::string::npos)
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

namespace {

using cvca::fakes::ProgramFileSystem;

// The real file system, except that reading a file fails after its first
// block.
class FailingReads final : public cvca::fakes::PassThroughFileSystem {
 public:
  std::unique_ptr<cvca::platform::File> Open(const std::string& path, cvca::platform::OpenMode mode) override {
    auto file = real.Open(path, mode);
    if (!file || mode != cvca::platform::OpenMode::kReadNoFollow) return file;
    return std::make_unique<Broken>(std::move(file));
  }

 private:
  class Broken final : public cvca::fakes::PassThroughFile {
   public:
    using PassThroughFile::PassThroughFile;
    bool Read(void* buffer, std::size_t size, std::size_t& got) override {
      if (reads_++ > 0) {
        cvca::platform::GetErrors().SetLastError(cvca::platform::win_error::kLockViolation);
        got = 0;
        return false;
      }
      return file_->Read(buffer, size < 64 ? size : 64, got);
    }

   private:
    int reads_ = 0;
  };
};

TEST_F(XmlIoTest, AReadErrorFailsTheLoadInsteadOfCuttingTheDocument) {
  WriteFileBytes(dir_.path() / "big.xml", " <config>\n  <a>" + std::string(200, 'x') + "</a>\n  <b>1</b>\n </config>\n");
  FailingReads files;
  cvca::platform::ScopedOverride<cvca::platform::FileSystem> useFiles(files);
  CXml xml;
  EXPECT_EQ(xml.Load(u"big.xml", 0), 0);
  EXPECT_NE(TakeLog().find("ERROR: CXml::Load: failed to read big.xml : 33 "), std::string::npos);
  EXPECT_EQ(xml.IsLoaded(), 0);
}

// A save that cannot finish leaves the previous file and the previous
// backup as they were (the backup is written the same way, on the same
// failing disk) and no scratch file behind.
TEST_F(XmlIoTest, FailedWritesSyncsAndReplacementsKeepThePreviousFile) {
  struct Case {
    const char* name;
    bool ProgramFileSystem::*fault;
    const char* line;
  } cases[] = {
      {"write", &ProgramFileSystem::failWrite, "ERROR: CXml::SaveFile: failed to write local.xml : 112 "},
      {"sync", &ProgramFileSystem::failSync, "ERROR: CXml::SaveFile: failed to write local.xml : 112 "},
      {"replace", &ProgramFileSystem::failReplace, "ERROR: CXml::SaveFile: failed to replace local.xml : 5 "},
  };
  for (const auto& c : cases) {
    WriteFileBytes(dir_.path() / "local.xml", "previous");
    WriteFileBytes(dir_.path() / "local.old", "older");
    ProgramFileSystem files;
    files.*(c.fault) = true;
    cvca::platform::ScopedOverride<cvca::platform::FileSystem> useFiles(files);
    CXml xml;
    ASSERT_EQ(xml.Parse("<config><a>1</a></config>"), 1);
    TakeLog();
    EXPECT_EQ(xml.SaveFile(u"local.xml", 1), 0) << c.name;
    EXPECT_EQ(ReadFileBytes(dir_.path() / "local.xml"), "previous") << c.name;
    EXPECT_EQ(ReadFileBytes(dir_.path() / "local.old"), "older") << c.name;
    EXPECT_EQ(cvca::fakes::ScratchFiles(dir_.path()), std::vector<std::string>{}) << c.name;
    const std::string log = TakeLog();
    EXPECT_NE(log.find(c.line), std::string::npos) << c.name << "\n" << log;
  }
}

}  // namespace
