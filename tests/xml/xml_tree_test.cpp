/*
 * Tests for CXml's tree operations, called through the IXML interface: path lookups, adding,
 * setting, deleting and listing values, and refusing names and values the reader could not take
 * back. Each TEST_F parses a document through Use and then checks three things: return values, the
 * writer's exact text from Text(), and the log lines that TakeLog drains. The path rule runs
 * through most tests. A middle segment matches the first child whose name starts with it. The last
 * segment compares whole names, and "@name" picks an attribute. IxmlSlots pins the position of
 * every IXML function in SlotOf's numbering.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "fakes/slot_of.h"
#include "xml/xml.h"
#include "xml_fixture.h"

namespace {

using cvca::fakes::SlotOf;
using cvca::fakes::XmlTest;

// The expected numbers run from 0 to 30 in the order listed, so adding or moving an IXML function
// shifts every entry after it. The two Delete overloads are cast to their exact signatures because
// an overloaded name cannot be taken as a member pointer on its own.
TEST(IxmlSlots, FunctionsSitInTheirSlots) {
  EXPECT_EQ(SlotOf(&IXML::Add), 0);
  EXPECT_EQ(SlotOf(&IXML::AddMany), 1);
  EXPECT_EQ(SlotOf(&IXML::AddW), 2);
  EXPECT_EQ(SlotOf(&IXML::AddManyW), 3);
  EXPECT_EQ(SlotOf(&IXML::AddDword), 4);
  EXPECT_EQ(SlotOf(&IXML::AddCData), 5);
  EXPECT_EQ(SlotOf(static_cast<std::int32_t (IXML::*)(const char*, const char*)>(&IXML::Delete)), 6);
  EXPECT_EQ(SlotOf(static_cast<std::int32_t (IXML::*)(const char*)>(&IXML::Delete)), 7);
  EXPECT_EQ(SlotOf(&IXML::DeleteW), 8);
  EXPECT_EQ(SlotOf(&IXML::HasValue), 9);
  EXPECT_EQ(SlotOf(&IXML::Get), 10);
  EXPECT_EQ(SlotOf(&IXML::GetMany), 11);
  EXPECT_EQ(SlotOf(&IXML::GetW), 12);
  EXPECT_EQ(SlotOf(&IXML::GetManyW), 13);
  EXPECT_EQ(SlotOf(&IXML::GetDword), 14);
  EXPECT_EQ(SlotOf(&IXML::GetChildCount), 15);
  EXPECT_EQ(SlotOf(&IXML::Free), 16);
  EXPECT_EQ(SlotOf(&IXML::FreeMany), 17);
  EXPECT_EQ(SlotOf(&IXML::FreeW), 18);
  EXPECT_EQ(SlotOf(&IXML::FreeManyW), 19);
  EXPECT_EQ(SlotOf(&IXML::Dump), 20);
  EXPECT_EQ(SlotOf(&IXML::Set), 21);
  EXPECT_EQ(SlotOf(&IXML::SetW), 22);
  EXPECT_EQ(SlotOf(&IXML::SetDword), 23);
  EXPECT_EQ(SlotOf(&IXML::SetCData), 24);
  EXPECT_EQ(SlotOf(&IXML::IsLoaded), 25);
  EXPECT_EQ(SlotOf(&IXML::Load), 26);
  EXPECT_EQ(SlotOf(&IXML::Parse), 27);
  EXPECT_EQ(SlotOf(&IXML::SaveFile), 28);
  EXPECT_EQ(SlotOf(&IXML::HasFileBeenModified), 29);
  EXPECT_EQ(SlotOf(&IXML::NodeExists), 30);
}

// Use drains the log after parsing, so a later TakeLog sees only what the step under test wrote.
// Its ASSERT_EQ is inside a void helper, so on failure it returns from Use, not from the calling
// test.
class XmlTreeTest : public XmlTest {
 protected:
  // A parsed document, so that lookups work.
  void Use(const char* text) {
    ASSERT_EQ(xml_.Parse(text), 1);
    TakeLog();
  }
  CXml xml_;
};

// "agent" as a middle segment matches agentx first by prefix, and the lookup never tries the later
// agent. So uuid is not found, yet "config/age/other" reaches agentx. As the last segment, "agent"
// compares whole names and finds the real agent with its one child.
TEST_F(XmlTreeTest, PrefixRuleForIntermediateSegmentsFollowsOnlyTheFirstMatch) {
  Use("<config><agentx><other>1</other></agentx><agent><uuid>U</uuid></agent></config>");
  EXPECT_EQ(Take(xml_.Get("config/agent/uuid")), "<none>") << "agentx is matched first and has no uuid";
  EXPECT_EQ(Take(xml_.Get("config/agentx/other")), "1");
  EXPECT_EQ(Take(xml_.Get("config/age/other")), "1") << "an intermediate segment matches by prefix";
  EXPECT_EQ(xml_.GetChildCount("config/agent"), 1) << "the last segment compares whole names";
  EXPECT_EQ(Take(xml_.Get("config/age")), "<none>");
  EXPECT_EQ(TakeLog(), "");
}

TEST_F(XmlTreeTest, PathsThatFindNothing) {
  Use("<config><a><b>x</b></a></config>");
  for (const char* path : {"config/a/", "config//b", "/config/a/b", "", "config/a/b/c", "nothing"}) {
    EXPECT_EQ(Take(xml_.Get(path)), "<none>") << path;
  }
  EXPECT_EQ(Take(xml_.Get(nullptr)), "<none>");
  const std::string longSegment(1024, 'c');
  EXPECT_EQ(Take(xml_.Get((longSegment + "/a/b").c_str())), "<none>") << "segments over 1023 bytes match nothing";
  EXPECT_EQ(TakeLog(), "") << "a path not found is not an error";
}

// Add names the attribute as a final "/@name" segment, while Get joins "@name" to the element
// name. The written text shows that the replaced build keeps its place and the new kind follows
// it. Adding an attribute under a missing element returns 0 and creates nothing.
TEST_F(XmlTreeTest, AttributesAreAddedAndReadWithTheAtSign) {
  Use("<config><agent build='1'><uuid>U</uuid></agent></config>");
  EXPECT_EQ(Take(xml_.Get("config/agent@build")), "1");
  EXPECT_EQ(xml_.Add("config/agent/@build", "2"), 1) << "replaces the first attribute of that name";
  EXPECT_EQ(xml_.Add("config/agent/@kind", "x"), 1) << "appends a new attribute";
  EXPECT_EQ(Take(xml_.Get("config/agent@build")), "2");
  EXPECT_EQ(Take(xml_.Get("config/agent@kind")), "x");
  EXPECT_EQ(Take(xml_.Get("config/agent@missing")), "<none>");
  EXPECT_EQ(xml_.Add("config/nothing/@kind", "x"), 0);
  EXPECT_EQ(xml_.Text(), " <config>\n  <agent build='2' kind='x'>\n   <uuid>U</uuid>\n  </agent>\n </config>\n");
}

// The first Add creates the missing "a" and a b under it. The second Add finds "a" and appends
// another b instead of replacing the first. Delete returns how many elements it removed, and 0
// once none are left.
TEST_F(XmlTreeTest, AddTwiceMakesSiblingsAndDeleteRemovesAllOfThem) {
  Use("<config />");
  EXPECT_EQ(xml_.Add("config/a/b", "1"), 1);
  EXPECT_EQ(xml_.Add("config/a/b", "2"), 1);
  EXPECT_EQ(xml_.GetChildCount("config/a"), 2);
  EXPECT_EQ(TakeList(xml_, xml_.GetMany("config/a/b")), (std::vector<std::string>{"1", "2"}));
  EXPECT_EQ(xml_.Delete("config/a/b"), 2);
  EXPECT_EQ(xml_.GetChildCount("config/a"), 0);
  EXPECT_EQ(xml_.Delete("config/a/b"), 0);
}

// The value is compared ignoring case, so both "x" and "X" go but the c holding "x" stays. That
// leaves c, the b holding "y" and the empty b, hence 3 children. DeleteW matches "y" through u"Y",
// and a null value deletes the c regardless of its text.
TEST_F(XmlTreeTest, DeleteWithValueIgnoresCaseAndSkipsElementsWithoutText) {
  Use("<config><a><b>x</b><c>x</c><b>X</b><b>y</b><b /></a></config>");
  EXPECT_EQ(xml_.Delete("config/a/b", "x"), 2);
  EXPECT_EQ(TakeList(xml_, xml_.GetMany("config/a/b")), (std::vector<std::string>{"y"}))
      << "the list ends at the b without text";
  EXPECT_EQ(xml_.GetChildCount("config/a"), 3);
  EXPECT_EQ(xml_.DeleteW("config/a/b", u"Y"), 1);
  EXPECT_EQ(xml_.Delete("config/a/c", nullptr), 1);
}

// The list is null-terminated and ends at the first matched element without text, so the "3" after
// the empty i is never listed. Results differ by case: a null list means no match at all, and a
// list whose first entry is null means a match with no text. Each list goes back through the Free
// function of its own width.
TEST_F(XmlTreeTest, GetManyListsEndAtAnElementWithoutText) {
  Use("<c><l><i>1</i><i /><i>3</i></l><m><i /></m></c>");
  char** list = xml_.GetMany("c/l/i");
  ASSERT_NE(list, nullptr);
  EXPECT_STREQ(list[0], "1");
  EXPECT_EQ(list[1], nullptr) << "no absent entry in the middle: FreeMany frees every string handed out";
  xml_.FreeMany(list);
  char** empty = xml_.GetMany("c/m/i");
  ASSERT_NE(empty, nullptr) << "a match without text is an empty list, not none";
  EXPECT_EQ(empty[0], nullptr);
  xml_.FreeMany(empty);
  EXPECT_EQ(xml_.GetMany("c/l/x"), nullptr) << "no match is none";
  char16_t** wide = xml_.GetManyW("c/l/i");
  ASSERT_NE(wide, nullptr);
  EXPECT_EQ(std::u16string(wide[0]), u"1");
  EXPECT_EQ(wide[1], nullptr);
  xml_.FreeManyW(wide);
}

// The path without a slash returns null and logs nothing. A leading slash makes the split fail
// with a logged error, in GetMany, GetManyW and NodeExists alike.
TEST_F(XmlTreeTest, GetManyAndNodeExistsSplitErrors) {
  Use("<uuid>1</uuid>");
  EXPECT_EQ(xml_.GetMany("uuid"), nullptr);
  EXPECT_EQ(TakeLog(), "") << "no slash: none without a message";
  EXPECT_EQ(xml_.GetMany("/uuid"), nullptr);
  EXPECT_NE(TakeLog().find("ERROR: CXml::GetMany: failed to get last index"), std::string::npos);
  EXPECT_EQ(xml_.GetManyW("/uuid"), nullptr);
  EXPECT_NE(TakeLog().find("ERROR: CXml::GetManyW: failed to get last index"), std::string::npos);
  EXPECT_EQ(xml_.NodeExists("/uuid", "1"), 0);
  EXPECT_NE(TakeLog().find("ERROR: CXml::NodeExists: failed to get last index"), std::string::npos);
}

// itemx is not taken as item, even though a middle segment would match it by prefix. The text
// compare ignores case. An empty or null value finds nothing, since the only element left to match
// is the item without text.
TEST_F(XmlTreeTest, NodeExistsComparesWholeNamesAndTextIgnoringCase) {
  Use("<c><l><item>Alpha</item><itemx>beta</itemx><item /></l></c>");
  EXPECT_EQ(xml_.NodeExists("c/l/item", "ALPHA"), 1);
  EXPECT_EQ(xml_.NodeExists("c/l/item", "beta"), 0);
  EXPECT_EQ(xml_.NodeExists("c/l/item", ""), 0) << "an element without text never matches";
  EXPECT_EQ(xml_.NodeExists("c/l/item", nullptr), 0);
}

// These cases pin the conversion. Leading digits are read and the rest ignored ("12abc" gives 12),
// and leading blanks and a plus sign are accepted ("  +7" gives 7). An element with no digits, or
// with no text, gives 0. A missing path or an element with children gives -1. 99999999999 clamps
// to 2147483647, and its negative clamps to the lowest 32-bit value.
TEST_F(XmlTreeTest, GetDwordFollowsAtol) {
  Use("<c><a>12abc</a><b>-3</b><p><q /></p><e /><n>x1</n><s>  +7</s><big>99999999999</big><neg>-99999999999</neg></c>");
  const struct {
    const char* path;
    std::int32_t expected;
  } cases[] = {{"c/a", 12}, {"c/b", -3}, {"c/p", -1}, {"c/missing", -1}, {"c/e", 0}, {"c/n", 0},
               {"c/s", 7}, {"c/big", 2147483647}, {"c/neg", -2147483647 - 1}};
  for (const auto& c : cases) EXPECT_EQ(xml_.GetDword(c.path), c.expected) << c.path;
}

// Get on an element with a child returns the text before the child without a message. GetW refuses
// the same element and logs why. The wide result holds the UTF-16 form of the UTF-8 text and is
// released with FreeW.
TEST_F(XmlTreeTest, GetWRefusesElementsWithChildrenWhereGetDoesNot) {
  Use("<c><p>between<q>1</q></p><w>Grüße</w></c>");
  EXPECT_EQ(Take(xml_.Get("c/p")), "between");
  EXPECT_EQ(TakeLog(), "");
  EXPECT_EQ(xml_.GetW("c/p"), nullptr);
  EXPECT_NE(TakeLog().find("ERROR: CXml::GetW: failed to get a value. Child count is greater than zero."),
            std::string::npos);
  char16_t* wide = xml_.GetW("c/w");
  ASSERT_NE(wide, nullptr);
  EXPECT_EQ(std::u16string(wide), u"Grüße");
  xml_.FreeW(wide);
}

// Set returns 0 on a missing element or one with children, and creates nothing. A null value is
// accepted and removes the text. SetW, by contrast, returns 0 for null. SetDword writes the
// unsigned value, so 4294967295 stays positive. SetCData stores a CDATA section, which the written
// text shows unescaped.
TEST_F(XmlTreeTest, SetChangesOnlyExistingLeaves) {
  Use("<c><a>1</a><p><q /></p><e /></c>");
  EXPECT_EQ(xml_.Set("c/missing", "x"), 0);
  EXPECT_EQ(xml_.HasValue("c/missing"), 0) << "Set does not create";
  EXPECT_EQ(xml_.Set("c/p", "x"), 0) << "not on an element with children";
  EXPECT_EQ(xml_.Set("c/e", nullptr), 1);
  EXPECT_EQ(xml_.HasValue("c/e"), 0);
  EXPECT_EQ(xml_.SetDword("c/a", 4294967295u), 1);
  EXPECT_EQ(Take(xml_.Get("c/a")), "4294967295");
  EXPECT_EQ(xml_.Set("c/a", nullptr), 1);
  EXPECT_EQ(xml_.HasValue("c/a"), 0) << "none removes the text";
  EXPECT_EQ(xml_.SetW("c/a", nullptr), 0);
  EXPECT_EQ(xml_.SetW("c/a", u"wide"), 1);
  EXPECT_EQ(xml_.SetCData("c/e", "<raw>"), 1);
  EXPECT_EQ(xml_.Text(), " <c>\n  <a>wide</a>\n  <p>\n   <q />\n  </p>\n  <e><![CDATA[<raw>]]></e>\n </c>\n");
}

// Add works on a constructed document and builds config/x; only lookups need a loaded document.
// That is why Get logs "xml not loaded", GetDword gives -1, and an attribute Add returns 0.
// GetChildCount(nullptr) counts the children of the first top-level element, here just x.
TEST_F(XmlTreeTest, ConstructedDocumentIsNotLoaded) {
  CXml xml;
  EXPECT_EQ(xml.IsLoaded(), 0);
  EXPECT_EQ(xml.Add("config/x", "1"), 1);
  EXPECT_EQ(xml.Get("config/x"), nullptr);
  EXPECT_NE(TakeLog().find("ERROR: CXml::FindNode: xml not loaded"), std::string::npos);
  EXPECT_EQ(xml.GetDword("config/x"), -1);
  EXPECT_EQ(xml.Add("config/@a", "1"), 0) << "attributes need a lookup";
  EXPECT_EQ(xml.GetChildCount(nullptr), 1) << "no lookup: the first top-level element";
  EXPECT_EQ(xml.Text(), " <config>\n  <x>1</x>\n </config>\n");
}

// AddMany and AddManyW append one sibling per value, giving a, b and c in order. A list holding
// only its terminator returns 0. The CDATA value holds "]]>" and still reads back unchanged.
TEST_F(XmlTreeTest, AddVariants) {
  Use("<config />");
  const char* values[] = {"a", "b", nullptr};
  EXPECT_EQ(xml_.AddMany("config/list/v", values), 1);
  const char16_t* wideValues[] = {u"c", nullptr};
  EXPECT_EQ(xml_.AddManyW("config/list/v", wideValues), 1);
  const char* none[] = {nullptr};
  EXPECT_EQ(xml_.AddMany("config/list/v", none), 0);
  EXPECT_EQ(xml_.AddDword("config/n", 7), 1);
  EXPECT_EQ(xml_.AddCData("config/d", "x]]>y"), 1);
  EXPECT_EQ(xml_.AddW("config/w", u"Ω"), 1);
  EXPECT_EQ(TakeList(xml_, xml_.GetMany("config/list/v")), (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(xml_.GetDword("config/n"), 7);
  EXPECT_EQ(Take(xml_.Get("config/d")), "x]]>y");
  EXPECT_EQ(Take(xml_.Get("config/w")), "Ω");
}

// Each path fails as the last segment for a different reason: empty, a blank, a markup character,
// a leading digit or hyphen, a control byte, a non-character, or a cut UTF-8 sequence. Both Add
// and AddCData refuse each one with the same log line. Nothing is created, so config still has no
// children. Underscore, dot, hyphen, colon, digits after the first character and non-ASCII letters
// are accepted.
TEST_F(XmlTreeTest, AddRefusesNamesThatCannotBeWrittenAndCreatesNothing) {
  Use("<config />");
  for (const char* path : {"config/", "config//x", "config/a b/x", "config/x<y", "config/a&b", "config/1a",
                           "config/-a", "config/a\x01", "config/a\xEF\xBF\xBE", "config/\xC3"}) {
    EXPECT_EQ(xml_.Add(path, "1"), 0) << path;
    EXPECT_EQ(xml_.AddCData(path, "1"), 0) << path;
    EXPECT_NE(TakeLog().find(std::string(": refused ") + path + ": not an XML name"), std::string::npos) << path;
  }
  EXPECT_EQ(xml_.Add("config/@1a", "1"), 0);
  EXPECT_NE(TakeLog().find("ERROR: CXml::Add: refused config/@1a: not an XML name : 87 : "), std::string::npos);
  EXPECT_EQ(xml_.GetChildCount("config"), 0);
  EXPECT_EQ(xml_.Text(), " <config />\n");
  // Names the parser accepts are stored.
  for (const char* path : {"config/_a.b-c:d", "config/\xC3\xA9t\xC3\xA9", "config/a1"}) {
    EXPECT_EQ(xml_.Add(path, "1"), 1) << path;
  }
  EXPECT_EQ(TakeLog(), "");
}

// A value the reader could not take back (a control character, U+FFFE,
// U+FFFF, a surrogate, bytes that are not UTF-8) is refused by every
// setter: an error line, and the document stays as it was, so a save
// cannot make a file that no later load accepts.
TEST_F(XmlTreeTest, ValuesThatAreNotXmlTextAreRefusedByEverySetter) {
  // Every write in the list below is evaluated, in order, when the braced initializer runs. So all
  // six refusals happen before any result is checked. Use reparses the same document for each bad
  // value, so one case cannot leak into the next.
  const struct {
    const char* name;
    std::string value;
  } bad[] = {
      {"control character", "6F1C2A9E-3B4D-4E5F-8A7B-9C0D1E2F3A4\x01"},
      {"escape", "a\x1B[0m"},
      {"U+FFFE", "a\xEF\xBF\xBE"},
      {"U+FFFF", "\xEF\xBF\xBF"},
      {"surrogate in UTF-8", "\xED\xA0\x80"},
      {"overlong slash", "\xC0\xAF"},
      {"cut sequence", "a\xE2\x82"},
      {"beyond U+10FFFF", "\xF4\x90\x80\x80"},
  };
  const std::string before = "<config><a>old</a><e /><n /></config>";
  for (const auto& c : bad) {
    SCOPED_TRACE(c.name);
    Use(before.c_str());
    const std::string text = xml_.Text();
    const char* value = c.value.c_str();
    const char* const list[] = {"fine", value, nullptr};
    const struct {
      const char* operation;
      std::int32_t result;
    } writes[] = {
        {"CXml::Add", xml_.Add("config/b", value)},
        {"CXml::Add", xml_.Add("config/a/@x", value)},
        {"CXml::AddCData", xml_.AddCData("config/b", value)},
        {"CXml::AddMany", xml_.AddMany("config/b", list)},
        {"CXml::Set", xml_.Set("config/a", value)},
        {"CXml::SetCData", xml_.SetCData("config/e", value)},
    };
    for (const auto& w : writes) EXPECT_EQ(w.result, 0) << w.operation;
    // AddMany checks every value before storing any, so "fine", which comes first, is not added
    // either.
    EXPECT_EQ(xml_.Text(), text) << "nothing was stored, not even the fine first value of the list";
    const std::string log = TakeLog();
    for (const char* line : {"ERROR: CXml::Add: refused config/b: the value is not XML text : 87 : ",
                             "ERROR: CXml::Add: refused config/a/@x: the value is not XML text : 87 : ",
                             "ERROR: CXml::AddCData: refused config/b: the value is not XML text",
                             "ERROR: CXml::AddMany: refused config/b: the value is not XML text",
                             "ERROR: CXml::Set: refused config/a: the value is not XML text",
                             "ERROR: CXml::SetCData: refused config/e: the value is not XML text"}) {
      EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
    }
  }
  // Through the wide setters.
  Use(before.c_str());
  const std::string text = xml_.Text();
  const char16_t* const wideList[] = {u"fine", u"\uFFFF", nullptr};
  EXPECT_EQ(xml_.SetW("config/a", u"x\uFFFF"), 0);
  EXPECT_EQ(xml_.AddW("config/b", u"\u0001"), 0);
  EXPECT_EQ(xml_.AddManyW("config/b", wideList), 0);
  EXPECT_EQ(xml_.Text(), text);
  const std::string wideLog = TakeLog();
  for (const char* line : {"ERROR: CXml::SetW: refused config/a: the value is not XML text",
                           "ERROR: CXml::AddW: refused config/b: the value is not XML text",
                           "ERROR: CXml::AddManyW: refused config/b: the value is not XML text"}) {
    EXPECT_NE(wideLog.find(line), std::string::npos) << line << "\n" << wideLog;
  }

  // The edges of what XML allows are stored and read back.
  const std::string good = "tab\there\nline \xED\x9F\xBF \xEE\x80\x80 \xEF\xBF\xBD \xF4\x8F\xBF\xBF";
  EXPECT_EQ(xml_.SetCData("config/n", good.c_str()), 1);
  EXPECT_EQ(xml_.Add("config/a/@x", good.c_str()), 1);
  EXPECT_EQ(xml_.SetDword("config/a", 7), 1);
  EXPECT_EQ(TakeLog(), "");
  CXml again;
  ASSERT_EQ(again.LoadText(xml_.Text(), 0), 1);
  EXPECT_EQ(Take(again.Get("config/n")), good);
  EXPECT_EQ(Take(again.Get("config/a@x")), good);
}

// Add resolves its middle segments the same way Get does, so "agent" lands in agentx, the first
// prefix match, and uuid is created there.
TEST_F(XmlTreeTest, AddFollowsThePrefixRuleIntoTheFirstMatch) {
  Use("<config><agentx /><agent /></config>");
  EXPECT_EQ(xml_.Add("config/agent/uuid", "U"), 1);
  EXPECT_EQ(Take(xml_.Get("config/agentx/uuid")), "U");
}

// With no path, the count is of the top-level element's children, a and b. A path that finds
// nothing gives 0, not an error.
TEST_F(XmlTreeTest, ChildCountWithoutPath) {
  Use("<c><a /><b /></c>");
  EXPECT_EQ(xml_.GetChildCount(nullptr), 2);
  EXPECT_EQ(xml_.GetChildCount("c/none"), 0);
}

// Lookups among many siblings go through the index; its answers must equal
// the plain walk's, including the prefix rule and removals.
TEST_F(XmlTreeTest, ManySiblingsLookupsMatchTheWalk) {
  std::string text = "<c><l>";
  for (int i = 0; i < 200; ++i) text += "<item" + std::to_string(i) + ">" + std::to_string(i) + "</item" +
                                        std::to_string(i) + ">";
  text += "<item7x><v>late</v></item7x></l></c>";
  Use(text.c_str());
  EXPECT_EQ(Take(xml_.Get("c/l/item150")), "150");
  EXPECT_EQ(Take(xml_.Get("c/l/item7x/v")), "late");
  EXPECT_EQ(Take(xml_.Get("c/l/item1@x")), "<none>");
  EXPECT_EQ(xml_.GetChildCount("c/l/item7x"), 1);
  EXPECT_EQ(Take(xml_.Get("c/l/item7/v")), "<none>") << "item7 is the first element named item7...";
  EXPECT_EQ(xml_.Delete("c/l/item7"), 1);
  EXPECT_EQ(xml_.Add("c/l/item7/sub", "s"), 1);
  EXPECT_EQ(Take(xml_.Get("c/l/item70/sub")), "s") << "...until it is gone: then item70 comes first";
  EXPECT_EQ(xml_.Add("c/l/item7", "new"), 1);
  EXPECT_EQ(Take(xml_.Get("c/l/item7")), "new");
  EXPECT_EQ(Take(xml_.Get("c/l/item7/sub")), "s") << "the new item7 is the last sibling";
  EXPECT_EQ(Take(xml_.Get("c/l/item19")), "19");
}

// Many same-named siblings: adding, looking up and deleting them all stays
// linear (a quadratic step would take minutes here).
TEST_F(XmlTreeTest, ManySameNamedSiblings) {
  Use("<config><list /></config>");
  constexpr int kCount = 200000;
  for (int i = 0; i < kCount; ++i) ASSERT_EQ(xml_.AddDword("config/list/item", static_cast<std::uint32_t>(i)), 1);
  EXPECT_EQ(xml_.GetDword("config/list/item"), 0);
  EXPECT_EQ(xml_.GetChildCount("config/list"), kCount);
  EXPECT_EQ(xml_.Delete("config/list/item"), kCount);
  EXPECT_EQ(xml_.GetChildCount("config/list"), 0);
  EXPECT_EQ(xml_.Add("config/list/item", "again"), 1);
  EXPECT_EQ(Take(xml_.Get("config/list/item")), "again");

  // A CDATA value of many short lines is written with many section splits.
  std::string lines;
  for (int i = 0; i < kCount; ++i) lines += "ab\n";
  ASSERT_EQ(xml_.AddCData("config/text", lines.c_str()), 1);
  CXml back;
  ASSERT_EQ(back.LoadText(xml_.Text(), 0), 1);
  EXPECT_EQ(Take(back.Get("config/text")), lines);
}

}  // namespace
