/*
 * Tests OldXML, which scans an older configuration text into path and value entries and writes
 * them back under one config root. LoadText fills the entries from a string, Entries() lists them
 * sorted by path with equal paths latest first, Insert adds one, and Text() renders them. Load and
 * SaveFile do the same through a file, by default .. then local.xml from the current directory.
 * Written text is checked by loading it with CXml, the configuration's own reader, and the
 * fixtures collect the log lines each test causes.
 */
#include "legacy/old_xml.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "base/utf.h"
#include "cvca/build_config.h"
#include "fakes/fake_files.h"
#include "fakes/forwarding_files.h"
#include "fakes/log_fixture.h"
#include "platform/files.h"
#include "xml/xml.h"

namespace {

using ::testing::AnyOf;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using cvca::fakes::ReadFileBytes;
using cvca::fakes::WriteFileBytes;

using Entries = std::vector<std::pair<std::string, std::string>>;

// Copies each entry as a pair in Entries() order, so a mismatch prints paths and values and any
// difference in order shows.
Entries EntriesOf(OldXML& xml) {
  Entries out;
  for (const LegacyEntry& entry : xml.Entries()) out.emplace_back(entry.path, entry.value);
  return out;
}

// One scan row: entries is the exact expected order and written the exact Text(); an empty written
// means Text() gives nothing and the load check is skipped.
struct ScanCase {
  const char* name;
  std::string input;
  Entries entries;
  std::string written;  // what SaveFile writes; empty: nothing
  bool loads = true;    // the written text loads (SaveFile leaves out the entries that keep it from loading)
};

void PrintTo(const ScanCase& row, std::ostream* os) { *os << row.name; }

class OldXmlScan : public cvca::fakes::LoggingTest, public ::testing::WithParamInterface<ScanCase> {};

// LoadText returns 1 for every row, even rows that yield no entries; the written text must then
// load with CXml exactly when loads is set.
TEST_P(OldXmlScan, ReadsTheEntriesAndWritesThemUnderOneConfigRoot) {
  const ScanCase& c = GetParam();
  OldXML xml;
  ASSERT_EQ(xml.LoadText(c.input), 1);
  EXPECT_EQ(EntriesOf(xml), c.entries);
  const std::string written = xml.Text();
  EXPECT_EQ(written, c.written);
  CXml check;
  if (!written.empty()) {
    EXPECT_EQ(check.LoadText(written, 0), c.loads ? 1 : 0) << written;
  }
}

// Entries sort by path as unsigned bytes and equal paths stand latest first, so items a, b, c come
// back c, b, a; blanks around a value go; a CR LF inside a value is written as &#13;&#10;; an
// ampersand stays only where it starts a reference to an allowed character, so &#x41; stays and
// &#65 without its semicolon is escaped; values of elements named exactly client_prvkey or
// client_pubkey go into CDATA, split around ]]> with a CR written as a reference between sections;
// text after a first child is dropped.
const ScanCase kScanCases[] = {
    {"NestedElements",
     "<agent><directory><base>C:\\x</base></directory><uuid>u1</uuid></agent>",
     {{"agent/directory/base", "C:\\x"}, {"agent/uuid", "u1"}},
     "<config><agent><directory><base>C:\\x</base>\n</directory>\n<uuid>u1</uuid>\n</agent>\n</config>"},
    {"SeveralTopLevelElements",
     "<ui><lang>en</lang></ui>\r\n<agent><uuid>u</uuid></agent>\r\n",
     {{"agent/uuid", "u"}, {"ui/lang", "en"}},
     "<config><agent><uuid>u</uuid>\n</agent>\n<ui><lang>en</lang>\n</ui>\n</config>"},
    {"RepeatedElementsLastReadFirst",
     "<agent><list><item>a</item><item>b</item><item>c</item></list></agent>",
     {{"agent/list/item", "c"}, {"agent/list/item", "b"}, {"agent/list/item", "a"}},
     "<config><agent><list><item>c</item>\n<item>b</item>\n<item>a</item>\n</list>\n</agent>\n</config>"},
    {"BlanksAroundValuesGoInnerBlanksStay",
     "<a>\r\n\t  one  two \r\n\t</a>",
     {{"a", "one  two"}},
     "<config><a>one  two</a>\n</config>"},
    {"LinesInsideAValueStayAsReferences",
     "<a>\r\n  line1\r\n  line2\r\n</a>",
     {{"a", "line1\r\n  line2"}},
     "<config><a>line1&#13;&#10;  line2</a>\n</config>"},
    {"EntityReferencesAndBracketsStayAsWritten",
     "<a>&amp; &lt;b&gt; x > y</a>",
     {{"a", "&amp; &lt;b&gt; x > y"}},
     "<config><a>&amp; &lt;b&gt; x > y</a>\n</config>"},
    {"AmpersandThatBeginsNoReferenceIsEscaped",
     "<a>A&B &nbsp; &#1; &#xD800; &#65 &#x41; &; &</a>",
     {{"a", "A&B &nbsp; &#1; &#xD800; &#65 &#x41; &; &"}},
     "<config><a>A&amp;B &amp;nbsp; &amp;#1; &amp;#xD800; &amp;#65 &#x41; &amp;; &amp;</a>\n</config>"},
    {"EndOfACdataSectionInATextIsEscaped", "<a>x]]>y ]> ]]</a>", {{"a", "x]]>y ]> ]]"}},
     "<config><a>x]]&gt;y ]> ]]</a>\n</config>"},
    {"EmptyElementHidesNoSibling",
     "<flag/><agent><flag/><on x='1'/><uuid>u</uuid></agent>",
     {{"agent/uuid", "u"}},
     "<config><agent><uuid>u</uuid>\n</agent>\n</config>"},
    {"DeclarationCommentsAndDocumentTypeArePassedOver",
     "<?xml version=\"1.0\"?>\r\n<!DOCTYPE agent><!-- <b> > --><agent><!-- x --><uuid>u</uuid></agent>",
     {{"agent/uuid", "u"}},
     "<config><agent><uuid>u</uuid>\n</agent>\n</config>"},
    {"CommentWithoutItsEndStopsTheScan", "<a>1</a><!-- <b>2</b>", {{"a", "1"}}, "<config><a>1</a>\n</config>"},
    {"EmptyElementsGiveNoEntry",
     "<a><b></b><c>  </c><d>1</d></a>",
     {{"a/d", "1"}},
     "<config><a><d>1</d>\n</a>\n</config>"},
    {"KeyElementsInCdata",
     "<agent><client_prvkey>PRIV</client_prvkey><client_pubkey>PUB</client_pubkey>"
     "<my_client_prvkey>k</my_client_prvkey><client_prvkey2>q</client_prvkey2></agent>",
     {{"agent/client_prvkey", "PRIV"},
      {"agent/client_prvkey2", "q"},
      {"agent/client_pubkey", "PUB"},
      {"agent/my_client_prvkey", "k"}},
     "<config><agent><client_prvkey><![CDATA[PRIV]]></client_prvkey>\n<client_prvkey2>q</client_prvkey2>\n"
     "<client_pubkey><![CDATA[PUB]]></client_pubkey>\n<my_client_prvkey>k</my_client_prvkey>\n</agent>\n</config>"},
    {"RepeatedKeyElementsEachInASectionOfTheirOwn",
     "<agent><client_pubkey>A</client_pubkey><client_pubkey>B</client_pubkey></agent>",
     {{"agent/client_pubkey", "B"}, {"agent/client_pubkey", "A"}},
     "<config><agent><client_pubkey><![CDATA[B]]></client_pubkey>\n<client_pubkey><![CDATA[A]]></client_pubkey>\n"
     "</agent>\n</config>"},
    {"KeyElementInsideAKeyElementIsTextOfTheOpenSection",
     "<a><client_prvkey>k<client_pubkey>v</client_pubkey></client_prvkey></a>",
     {{"a/client_prvkey", "k"}, {"a/client_prvkey/client_pubkey", "v"}},
     "<config><a><client_prvkey><![CDATA[k<client_pubkey>v</client_pubkey>\n]]></client_prvkey>\n</a>\n</config>"},
    {"KeyElementsKeepEveryByteThroughCdata",
     "<agent><client_prvkey>a]]>b&amp;\r\nc</client_prvkey></agent>",
     {{"agent/client_prvkey", "a]]>b&amp;\r\nc"}},
     "<config><agent><client_prvkey><![CDATA[a]]]]><![CDATA[>b&amp;]]>&#13;<![CDATA[\nc]]></client_prvkey>\n"
     "</agent>\n</config>"},
    {"MixedContentKeepsTheTextBeforeTheFirstChild",
     "<a>x<b>y</b>z</a>",
     {{"a", "x"}, {"a/b", "y"}},
     "<config><a>x<b>y</b>\n</a>\n</config>"},
    {"ParentValueBeforeItsChildrenAndRepeated",
     "<a>p<b>1</b></a><a>q</a>",
     {{"a", "q"}, {"a", "p"}, {"a/b", "1"}},
     "<config><a>q</a>\n<a>p<b>1</b>\n</a>\n</config>"},
    {"NameWithLowByteSplitsAnElement",
     "<a>v</a><a-b><c>w</c></a-b><a><d>z</d></a>",
     {{"a", "v"}, {"a-b/c", "w"}, {"a/d", "z"}},
     "<config><a>v</a>\n<a-b><c>w</c>\n</a-b>\n<a><d>z</d>\n</a>\n</config>"},
    {"PathsSortAsUnsignedBytes",
     "<r><\xc3\xa9>1</\xc3\xa9><z>2</z><Z>3</Z></r>",
     {{"r/Z", "3"}, {"r/z", "2"}, {"r/\xc3\xa9", "1"}},
     "<config><r><Z>3</Z>\n<z>2</z>\n<\xc3\xa9>1</\xc3\xa9>\n</r>\n</config>"},
    {"TopLevelWithoutEndTagStopsTheFile", "<a>1</a><b>2<c>3</c><d>4</d>", {{"a", "1"}}, "<config><a>1</a>\n</config>"},
    {"ChildWithoutEndTagEndsItsParentOnly",
     "<a>x<b>y<c>z</c></a><e>5</e>",
     {{"a", "x"}, {"e", "5"}},
     "<config><a>x</a>\n<e>5</e>\n</config>"},
    {"LessThanWithoutGreaterThanCutsTheValue", "<a>x<b</a><c>1</c>", {{"a", "x"}, {"c", "1"}},
     "<config><a>x</a>\n<c>1</c>\n</config>"},
    {"SameNameNestedIsNotSupported", "<a><a>x</a></a><b>1</b>", {}, ""},
    {"AttributesArePartOfTheName", "<a id=\"1\">v</a id=\"1\"><b x>w</b>", {{"a id=\"1\"", "v"}},
     "<config><a id=\"1\">v</a id=\"1\">\n</config>", false},
    {"ZeroByteEndsTheText", std::string("<a>1</a>\0<b>2</b>", 17), {{"a", "1"}}, "<config><a>1</a>\n</config>"},
    {"EmptyName", "<>x</><p><>y</></p>", {{"", "x"}, {"p/", "y"}}, "<config><>x</>\n<p><>y</>\n</p>\n</config>",
     false},
    {"OnlyBlanks", " \r\n\t ", {}, ""},
    {"Empty", "", {}, ""},
};

// Each row's name becomes its test name.
INSTANTIATE_TEST_SUITE_P(Table, OldXmlScan, ::testing::ValuesIn(kScanCases),
                         [](const auto& row) { return std::string(row.param.name); });

// Checks the lines LoadText logs, not only its result.
class OldXmlLog : public cvca::fakes::LoggingTest {};

// agent has no end tag, yet LoadText returns 1 and logs a single line naming agent, not the
// elements inside it.
TEST_F(OldXmlLog, MissingEndTagIsReportedOnceWithTheName) {
  OldXML xml;
  ASSERT_EQ(xml.LoadText("<agent><uuid>u</uuid><ui><lang>de</lang></ui>"), 1);
  EXPECT_THAT(Messages(), ElementsAre("ERROR: OldXML::ParseTag: could not find end tag: agent"));
}

// Builds kMaxDepth + 20 levels, each holding the text v before its child; only the first kMaxDepth
// levels give entries, the deepest path has kMaxDepth names, and one line gives the limit as 100
// with the start of the path.
TEST_F(OldXmlLog, DeepNestingIsCutAtTheLimitWithOneLine) {
  std::string text;
  for (std::size_t i = 0; i < OldXML::kMaxDepth + 20; ++i) text += "<e" + std::to_string(i) + ">v";
  // i-- > 0 tests before it decrements, so the loop closes the top index first and stops after e0
  // without unsigned wrap.
  for (std::size_t i = OldXML::kMaxDepth + 20; i-- > 0;) text += "</e" + std::to_string(i) + ">";
  OldXML xml;
  ASSERT_EQ(xml.LoadText(text), 1);
  ASSERT_EQ(xml.Entries().size(), OldXML::kMaxDepth);
  std::size_t deepest = 0;
  for (const auto& entry : xml.Entries()) {
    // A path's depth is its separators plus one: e0/e1 has depth 2.
    deepest = std::max<std::size_t>(deepest, std::count(entry.path.begin(), entry.path.end(), '/') + 1);
    EXPECT_EQ(entry.value, "v");
  }
  EXPECT_EQ(deepest, OldXML::kMaxDepth);
  ASSERT_EQ(Messages().size(), 1u);
  EXPECT_THAT(Messages()[0], HasSubstr("OldXML::ParseTag: elements nested deeper than 100 are not read: e0/e1/"));
}

// Each of the 700 children's paths is the 100000-byte name plus /c, 100002 bytes, so the paths
// alone need 70,001,400 bytes, above the 67108864 in the line; LoadText then returns 0 and keeps
// none of them.
TEST_F(OldXmlLog, EntriesBeyondTheBoundAreRefusedWhole) {
  // One long element name repeated in the path of every child: the copies
  // would grow with the square of the file.
  const std::string longName(100000, 'n');
  std::string text = "<" + longName + ">";
  for (int i = 0; i < 700; ++i) text += "<c>x</c>";
  text += "</" + longName + ">";
  OldXML xml;
  EXPECT_EQ(xml.LoadText(text), 0);
  EXPECT_TRUE(xml.Entries().empty());
  EXPECT_THAT(Messages(), ElementsAre(HasSubstr("OldXML::Load: the entries need more than 67108864 bytes")));
}

// Insert returns 1 each time; a sorts before a/x before b, and the second b stands before the
// first.
TEST(OldXmlInsert, EqualPathsStandLatestFirstAmongSortedPaths) {
  OldXML xml;
  EXPECT_EQ(xml.Insert("b", "1"), 1);
  EXPECT_EQ(xml.Insert("a/x", "2"), 1);
  EXPECT_EQ(xml.Insert("b", "3"), 1);
  EXPECT_EQ(xml.Insert("a", "4"), 1);
  EXPECT_THAT(EntriesOf(xml), ElementsAre(std::pair<std::string, std::string>("a", "4"),
                                          std::pair<std::string, std::string>("a/x", "2"),
                                          std::pair<std::string, std::string>("b", "3"),
                                          std::pair<std::string, std::string>("b", "1")));
  // Added after a sort: still first among its equals.
  xml.Insert("b", "5");
  // Index 2 is the first b, after a and a/x.
  EXPECT_EQ(xml.Entries()[2].value, "5");
}

TEST(OldXmlInsert, WriterTrimsValuesAndDeepPathsNeedNoRecursion) {
  OldXML xml;
  // Insert keeps the blanks; Text() trims them when it writes.
  xml.Insert("a", " \t v \r\n");
  EXPECT_EQ(xml.Text(), "<config><a>v</a>\n</config>");

  OldXML deep;
  std::string path = "n";
  for (int i = 0; i < 100000; ++i) path += "/n";
  deep.Insert(path, "v");
  const std::string text = deep.Text();
  // Each of the 100001 levels adds <n> and </n> with a line feed, 8 bytes, around the one-byte
  // value v; the test depends on Text() finishing at that depth.
  EXPECT_EQ(text.size(), std::string("<config></config>").size() + 100001 * std::string("<n></n>\n").size() + 1);
}

// Files: "..\local.xml" beside the install directory (the current one).
class OldXmlFile : public cvca::fakes::LoggingTest {
 protected:
  // Creates Corvane/Shield and makes it the current directory, so the default .. then local.xml is
  // Corvane/local.xml, the file Local() names.
  OldXmlFile() {
    std::filesystem::create_directories(dir_.path() / "Corvane" / "Shield");
    install_.emplace(dir_.path() / "Corvane" / "Shield");
  }
  // Restores the earlier current directory at the end of each test.
  ~OldXmlFile() override { install_.reset(); }

  std::filesystem::path Local() const { return dir_.path() / "Corvane" / "local.xml"; }

  // Held in an optional so the change of directory is made only after the folders exist.
  std::optional<cvca::fakes::ScopedCurrentDirectory> install_;
};

// The line breaks and indentation between elements are not values, so none of them reaches the
// written file, and the run logs nothing.
TEST_F(OldXmlFile, RewritesTheFileBesideTheInstallDirectory) {
  WriteFileBytes(Local(), "<agent>\r\n <directory>\r\n  <base>C:\\x</base>\r\n </directory>\r\n</agent>\r\n");
  OldXML xml;
  EXPECT_EQ(xml.FileName(), std::string("..") + cvca::kPathSeparator + "local.xml");
  ASSERT_EQ(xml.Load(), 1);
  ASSERT_EQ(xml.SaveFile(), 1);
  EXPECT_EQ(ReadFileBytes(Local()), "<config><agent><directory><base>C:\\x</base>\n</directory>\n</agent>\n</config>");
  EXPECT_TRUE(Messages().empty());
}

// An older file, migrated and read back by the configuration's own reader,
// gives every value as the older file meant it: the references it holds
// stand for their characters, as they always did, and every other byte is
// the value's own. The elements around the value migrate too.
struct RoundTripCase {
  const char* name;
  std::string element;
  std::string oldValue;  // the bytes in the older file
  std::string loaded;    // the value the migrated file gives
};
void PrintTo(const RoundTripCase& row, std::ostream* os) { *os << row.name; }

class OldXmlRoundTrip : public cvca::fakes::LoggingTest,
                        public ::testing::WithParamInterface<RoundTripCase> {};

// The file holds an empty flag element before the value, a uuid after it and a second top-level ui
// element, so the neighbours must migrate too; the file is migrated in place and read back by CXml
// under config.
TEST_P(OldXmlRoundTrip, TheMigratedFileLoadsWithTheValue) {
  const RoundTripCase& c = GetParam();
  const auto local = dir_.path() / "local.xml";
  WriteFileBytes(local, "<agent>\r\n <flag/>\r\n <" + c.element + ">" + c.oldValue + "</" + c.element +
                            ">\r\n <uuid>U</uuid>\r\n</agent>\r\n<ui><lang>de</lang></ui>\r\n");
  OldXML legacy(local.string());
  ASSERT_EQ(legacy.Load(), 1);
  ASSERT_EQ(legacy.SaveFile(), 1) << ::testing::PrintToString(Messages());
  CXml xml;
  // CXml::Load takes the path in UTF-16.
  ASSERT_EQ(xml.Load(cvca::Utf8ToUtf16(local.string()).c_str(), 0), 1) << ReadFileBytes(local);
  const auto value = [&](const std::string& path) {
    char* text = xml.Get(path.c_str());
    const std::string copy = text != nullptr ? text : "<none>";
    xml.Free(text);
    return copy;
  };
  EXPECT_EQ(value("config/agent/" + c.element), c.loaded) << ReadFileBytes(local);
  EXPECT_EQ(value("config/agent/uuid"), "U");
  EXPECT_EQ(value("config/ui/lang"), "de");
  EXPECT_TRUE(Messages().empty()) << ::testing::PrintToString(Messages());
}

// &amp; and the named or numeric references come back as their characters, a bare & or an invalid
// reference such as &#1; comes back as written, and in a key element &amp; stays five bytes
// because the value is kept in CDATA.
const RoundTripCase kRoundTripCases[] = {
    {"Plain", "base", "C:\\Program Files\\Corvane", "C:\\Program Files\\Corvane"},
    {"Ampersand", "nick", "Ren&Stimpy", "Ren&Stimpy"},
    {"Reference", "nick", "Ren&amp;Stimpy", "Ren&Stimpy"},
    {"BracketAndQuoteReferences", "v", "&lt;b&gt; &quot;q&quot; &apos;a&apos;", "<b> \"q\" 'a'"},
    {"CharacterReferences", "v", "&#65;&#x42;&#xe9;", "AB\xc3\xa9"},
    {"TextThatIsNoReference", "v", "&nbsp; &#1; &#65 &#xFFFE; a&b;c", "&nbsp; &#1; &#65 &#xFFFE; a&b;c"},
    {"GreaterThanAndSectionEnd", "v", "a > b ]]> c ]]", "a > b ]]> c ]]"},
    {"Quotes", "v", "say \"hi\" it's", "say \"hi\" it's"},
    {"TextLikeCdata", "v", "![CDATA[x]]", "![CDATA[x]]"},
    {"LineBreaksAndTabsInside", "v", "line1\r\n\tline2\n  end", "line1\r\n\tline2\n  end"},
    {"BlanksAroundReferences", "v", "a &amp; b", "a & b"},
    {"NonAscii", "v", "Gr\xc3\xbc\xc3\x9f" "e \xe6\x97\xa5\xe6\x9c\xac \xf0\x9f\x98\x80",
     "Gr\xc3\xbc\xc3\x9f" "e \xe6\x97\xa5\xe6\x9c\xac \xf0\x9f\x98\x80"},
    {"LongValue", "v", std::string(3000, 'x') + "&" + std::string(3000, 'y'),
     std::string(3000, 'x') + "&" + std::string(3000, 'y')},
    {"KeyKeepsEveryByte", "client_prvkey", "MIIB\r\nAB\nA\n]]>&amp;", "MIIB\r\nAB\nA\n]]>&amp;"},
};

INSTANTIATE_TEST_SUITE_P(Table, OldXmlRoundTrip, ::testing::ValuesIn(kRoundTripCases),
                         [](const auto& row) { return std::string(row.param.name); });

// Control characters and bytes that are not UTF-8 have no place in an XML
// file, not even as references, and a name with a blank is no element name:
// such an entry is left out with a line that names it (never its value,
// which may be a key), and the rest migrates.
TEST_F(OldXmlFile, EntriesAFileCannotHoldAreLeftOutAndTheRestMigrates) {
  // The literal is split after \x01 because b is a hex digit and would join the escape; the three
  // lines come in path order and name the entry, never its value.
  WriteFileBytes(Local(), "<agent><ctl>a\x01" "b</ctl><bad>\xe9t\xe9</bad><a b>x</a b><uuid>U</uuid></agent>");
  OldXML xml;
  ASSERT_EQ(xml.Load(), 1);
  ASSERT_EQ(xml.SaveFile(), 1);
  EXPECT_EQ(ReadFileBytes(Local()), "<config><agent><uuid>U</uuid>\n</agent>\n</config>");
  EXPECT_THAT(Messages(), ElementsAre(HasSubstr("ERROR: OldXML::SaveFile: left out agent/a b: not an element name"),
                                      HasSubstr("ERROR: OldXML::SaveFile: left out agent/bad: the value is not XML text"),
                                      HasSubstr("ERROR: OldXML::SaveFile: left out agent/ctl: the value is not XML text")));

  // When every entry is left out SaveFile returns 0 and the file keeps its old bytes.
  const std::string nothingHoldable = "<agent><ctl>\x02</ctl></agent>";
  WriteFileBytes(Local(), nothingHoldable);
  OldXML none;
  ASSERT_EQ(none.Load(), 1);
  EXPECT_EQ(none.SaveFile(), 0);
  EXPECT_EQ(ReadFileBytes(Local()), nothingHoldable);
  EXPECT_THAT(Messages().back(), HasSubstr("OldXML::SaveFile: nothing to write"));
}

// No local.xml beside the install directory: Load returns 0 with one line naming the stat call and
// the relative path.
TEST_F(OldXmlFile, MissingFileIsNotReadable) {
  OldXML xml;
  EXPECT_EQ(xml.Load(), 0);
  // The code and its text follow where the backend leaves its last error.
  EXPECT_THAT(Messages(), ElementsAre(HasSubstr(std::string("ERROR: OldXML::Load: _wstat ..") + cvca::kPathSeparator +
                                                "local.xml")));
}

// agent has no end tag, so no entry is read; SaveFile then returns 0 and leaves the file as it
// was.
TEST_F(OldXmlFile, NothingReadLeavesTheFileAsItIs) {
  const std::string original = "<agent><uuid>u</uuid>\r\n";
  WriteFileBytes(Local(), original);
  OldXML xml;
  ASSERT_EQ(xml.Load(), 1);
  EXPECT_EQ(xml.SaveFile(), 0);
  EXPECT_EQ(ReadFileBytes(Local()), original);
  EXPECT_THAT(Messages().back(), HasSubstr("OldXML::SaveFile: nothing to write, ..")) << Messages().back();
}

// Load still succeeds with failWrite set; the write in SaveFile fails and it returns 0.
TEST_F(OldXmlFile, FailedWriteIsReported) {
  WriteFileBytes(Local(), "<a>1</a>");
  cvca::fakes::ProgramFileSystem files;
  cvca::platform::ScopedOverride<cvca::platform::FileSystem> useFiles(files);
  files.failWrite = true;
  OldXML xml;
  ASSERT_EQ(xml.Load(), 1);
  EXPECT_EQ(xml.SaveFile(), 0);
  EXPECT_THAT(Messages().back(), HasSubstr("OldXML::SaveFile: failed to write"));
}

TEST_F(OldXmlFile, UnwritablePlaceIsReported) {
  // A path inside a folder that does not exist: SaveFile cannot create the file and returns 0 with
  // one line.
  OldXML xml((dir_.path() / "no such folder" / "local.xml").string());
  xml.Insert("a", "1");
  EXPECT_EQ(xml.SaveFile(), 0);
  EXPECT_THAT(Messages(), ElementsAre(HasSubstr("ERROR: OldXML::SaveFile: _tfopen_s")));
}

TEST_F(OldXmlFile, ShortReadAndFolderAreNotReadable) {
  WriteFileBytes(Local(), "<a>1</a>");
  {
    // Shorter than its size said when it is read.
    cvca::fakes::ForwardingFiles files;
    // The facts hook adds 10 to the 8 bytes on disk, so Load asks for 18, reads fewer, returns 0
    // and keeps no entries.
    files.facts = [](const std::string&, cvca::platform::FileFacts& facts) { facts.size += 10; };
    cvca::platform::ScopedOverride<cvca::platform::FileSystem> useFiles(files);
    OldXML xml;
    EXPECT_EQ(xml.Load(), 0);
    EXPECT_TRUE(xml.Entries().empty());
  }
  // The scratch directory itself as the file name: Load returns 0 and logs the second line.
  OldXML folder(dir_.path().string());
  EXPECT_EQ(folder.Load(), 0);
  // Windows does not open a folder as a file; POSIX opens it and refuses it.
  EXPECT_THAT(Messages(), ElementsAre(HasSubstr("ERROR: OldXML::Load: fread 18 failed"),
                                      AnyOf(HasSubstr("OldXML::Load: _tfopen_s : 5"),
                                            HasSubstr("OldXML::Load: refused " + dir_.path().string() +
                                                      ": it is a folder : 5"))));
}

}  // namespace
