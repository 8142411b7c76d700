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

}  // namespace
