#pragma once
// Builds the tree of a literal document for the reader's kernel tests.

#include <gtest/gtest.h>

#include <string_view>

#include "analytical/gbxml/xml_tree.h"

namespace om::gbxml::testing {

inline XmlTree tree_of(std::string_view xml, const XmlLimits& limits = {}) {
  auto tree = parse_xml(xml, limits);
  EXPECT_TRUE(tree.ok()) << (tree.ok() ? "" : tree.error().text);
  return tree.ok() ? std::move(tree).value() : XmlTree{};
}

inline std::string refusal_of(std::string_view xml, const XmlLimits& limits = {}) {
  auto tree = parse_xml(xml, limits);
  return tree.ok() ? std::string("(read)") : tree.error().text;
}

}  // namespace om::gbxml::testing
