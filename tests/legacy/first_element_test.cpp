#include "legacy/first_element.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using cvca::legacy::FirstElement;
using cvca::legacy::FirstElementOf;

TEST(FirstElementOf, FindsTheRootPastWhatMayStandBeforeIt) {
  const struct {
    std::string bytes;
    FirstElement expected;
  } cases[] = {
      {"<config><agent/></config>", FirstElement::kConfig},
      {"\xEF\xBB\xBF \r\n<?xml version=\"1.0\"?>\r\n<!-- a > b --><!DOCTYPE config><config attr=\"1\">", FirstElement::kConfig},
      {"<config\t>", FirstElement::kConfig},
      {"<config/>", FirstElement::kConfig},
      {"<configuration>", FirstElement::kOther},
      {"<config", FirstElement::kOther},
      {"<agent><config>", FirstElement::kOther},
      {"text<config>", FirstElement::kOther},
      {"<!-- never closed <config>", FirstElement::kOther},
      {"", FirstElement::kOther},
  };
  for (const auto& c : cases) EXPECT_EQ(FirstElementOf(c.bytes), c.expected) << c.bytes;
}

// A whole file that ends inside its first start tag's name, where the name
// may still become `config`, is a current file cut off there: it is left
// alone, not taken for the older format. Bytes that are only the start of a
// longer file say nothing yet.
TEST(FirstElementOf, AWholeFileCutInsideTheNameOfItsFirstStartTag) {
  const struct {
    std::string bytes;
    FirstElement whole;
    FirstElement start;
  } cases[] = {
      {"<config", FirstElement::kConfig, FirstElement::kOther},
      {"<con", FirstElement::kConfig, FirstElement::kOther},
      {" \r\n<", FirstElement::kConfig, FirstElement::kOther},
      {"<?xml version=\"1.0\"?>\r\n<conf", FirstElement::kConfig, FirstElement::kOther},
      {"<configu", FirstElement::kOther, FirstElement::kOther},
      {"<agen", FirstElement::kOther, FirstElement::kOther},
      {"<config version='3", FirstElement::kConfig, FirstElement::kConfig},
      {"", FirstElement::kOther, FirstElement::kOther},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FirstElementOf(c.bytes, true), c.whole) << c.bytes;
    EXPECT_EQ(FirstElementOf(c.bytes, false), c.start) << c.bytes;
  }
}

}  // namespace
