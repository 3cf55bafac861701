/*
 * Tests the XmlTree built from gbXML text: elements kept in document order with subtree ranges,
 * known names and attributes matched by local name, and how an element's text is chosen. It also
 * covers the parse limits at their exact boundaries, strict refusals with line and column, NUL
 * bytes, and the mark-driven decoding of raw file bytes. Most checks go through tree_of, which
 * expects the parse to succeed, or refusal_of, which returns the refusal text or (read).
 */
#include "analytical/gbxml/xml_tree.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "analytical/gbxml/text_decode.h"
#include "gbxml/gbxml_test_util.h"

namespace om::gbxml {
namespace {

using testing::refusal_of;
using testing::tree_of;

TEST(XmlTree, ElementsInDocumentOrderWithRanges) {
  const XmlTree t = tree_of(
      "<gbXML xmlns='urn:a' xmlns:q='urn:q'><Campus id='c' q:unit='u' other='x'>"
      "<Unknown><Space id='s'/></Unknown><q:Space id='t'>text</q:Space></Campus><Layer/></gbXML>");
  // Six elements: gbXML, Campus, Unknown, the unprefixed Space, q:Space and Layer; text is not an
  // element.
  ASSERT_EQ(t.size(), 6u);
  EXPECT_EQ(t.name(0), XmlName::gbXML);
  // subtree_end is one past an element's last descendant, so Campus spans elements 1 to 4.
  EXPECT_EQ(t.subtree_end(0), 6u);
  EXPECT_EQ(t.name(1), XmlName::Campus);
  EXPECT_EQ(t.subtree_end(1), 5u);
  // Unknown maps to Other, while the Space in the default namespace and q:Space both map to Space.
  EXPECT_EQ(t.name(2), XmlName::Other);
  EXPECT_EQ(t.name(3), XmlName::Space);
  EXPECT_EQ(t.name(4), XmlName::Space);
  EXPECT_EQ(t.name(5), XmlName::Layer);
  std::vector<ElementId> kids;
  for (ElementId c : t.children(1)) kids.push_back(c);
  // Only direct children are listed, so the Space nested in Unknown, element 3, is skipped.
  EXPECT_EQ(kids, (std::vector<ElementId>{2, 4}));
  EXPECT_EQ(t.attribute(1, XmlName::id), "c");
  EXPECT_EQ(t.attribute(1, XmlName::unit), "u");  // any namespace: local name only
  EXPECT_FALSE(t.attribute(1, XmlName::type));
  // first_child also looks only at direct children, finding q:Space at 4 rather than element 3.
  EXPECT_EQ(t.first_child(1, XmlName::Space), 4u);
  EXPECT_FALSE(t.first_child(1, XmlName::Layer));
  EXPECT_FALSE(t.has_children(5));
}

TEST(XmlTree, TextIsTheFirstChildsCharacterData) {
  const XmlTree t = tree_of(
      "<r><Name>a&amp;<![CDATA[<b>]]>&#x263A;c<x/>tail</Name><Area><!--c-->5</Area>"
      "<Volume><?p?>5</Volume><Width><x/>5</Width><Height/><Tilt><![CDATA[]]></Tilt>"
      "<Campus>kept by no reader</Campus></r>");
  // The text is the character data before the first child element, with the entity, the CDATA and
  // the character reference decoded and joined; tail after <x/> is left out.
  EXPECT_EQ(t.text(1), "a&<b>\xE2\x98\xBA" "c");
  // A comment or processing instruction before the digits, a child element first, no content or an
  // empty CDATA all leave the text empty.
  EXPECT_EQ(t.text(3), "");
  EXPECT_EQ(t.text(4), "");
  EXPECT_EQ(t.text(5), "");
  EXPECT_EQ(t.text(7), "");
  EXPECT_EQ(t.text(8), "");
}

// Each limit is reached exactly: a document at the limit reads, one past it is refused.
TEST(XmlTree, LimitsReachedExactly) {
  XmlLimits nodes;
  nodes.max_nodes = 6;  // r, text, a, comment, pi, b
  const std::string six = "<r>t<a/><!--c--><?p?><b/></r>";
  // size() counts only elements: r, a and b.
  EXPECT_EQ(tree_of(six, nodes).size(), 3u);
  // A seventh node, c, is refused where it starts, at column 26.
  EXPECT_EQ(refusal_of("<r>t<a/><!--c--><?p?><b/><c/></r>", nodes), "nodes limit reached at 1:26");
  // Text and CDATA runs count once; an entity does not split a run.
  EXPECT_EQ(refusal_of("<r>a&amp;<![CDATA[b]]>c<a/><b/><c/><d/></r>", nodes), "(read)");

  XmlLimits attributes;
  attributes.max_attributes = 3;
  // The xmlns:p declaration is not counted, so a, p:b and c make exactly three attributes.
  EXPECT_EQ(refusal_of("<r a='1' xmlns:p='urn:p'><x p:b='2' c='3'/></r>", attributes), "(read)");
  // The message text stays fixed and does not state the configured limit; the fourth attribute's
  // element is reported at column 26.
  EXPECT_EQ(refusal_of("<r a='1'><x b='2' c='3'/><y d='4'/></r>", attributes),
            "more than 2^32 attributes were parsed at 1:26");

  XmlLimits namespaces;
  namespaces.max_namespaces = 2;
  // urn:a declared again under q is no new namespace, so two unique ones suffice, while urn:c is a
  // third.
  EXPECT_EQ(refusal_of("<r xmlns='urn:a' xmlns:p='urn:b'><p:x xmlns:q='urn:a'/></r>", namespaces),
            "(read)");
  EXPECT_EQ(refusal_of("<r xmlns='urn:a' xmlns:p='urn:b'><x xmlns:q='urn:c'/></r>", namespaces),
            "more than 2^16 unique namespaces were parsed at 1:34");

  XmlLimits depth;
  depth.max_depth = 3;
  // Depth counts levels from the root, so a, b, c is exactly 3 however many siblings repeat it.
  EXPECT_EQ(refusal_of("<a><b><c/></b><b><c/></b></a>", depth), "(read)");
  EXPECT_EQ(refusal_of("<a><b><c><d/></c></b></a>", depth),
            "elements nested deeper than 1024 levels at 1:10");

  XmlLimits text;
  text.max_text_bytes = 4;
  // Each run is counted alone: abcd, and ab joined with the CDATA cd, are 4 bytes each. Attribute
  // values count too, so wxyz passes and abcde fails.
  EXPECT_EQ(refusal_of("<a>abcd<b x='wxyz'/>ab<![CDATA[cd]]></a>", text), "(read)");
  EXPECT_EQ(refusal_of("<a>ab<![CDATA[cde]]></a>", text),
            "character data longer than 4294967295 bytes at 1:15");
  EXPECT_EQ(refusal_of("<a><Space id='abcde'/></a>", text),
            "character data longer than 4294967295 bytes at 1:4");
}

TEST(XmlTree, StrictRefusalsWithPositions) {
  EXPECT_EQ(refusal_of(""), "no element found at 1:1");
  EXPECT_EQ(refusal_of("<a>\n  <b>\n</a>"), "mismatched tag at 3:3");
  EXPECT_EQ(refusal_of("<a/><b/>"), "junk after document element at 1:5");
  EXPECT_EQ(refusal_of("<p:a/>"), "unbound prefix at 1:1");
  EXPECT_EQ(refusal_of("<a>&lol;</a>"), "undefined entity at 1:4");
  EXPECT_EQ(refusal_of("<a x='1' x='2'/>"), "duplicate attribute at 1:10");
  // A DTD is refused even though it declares the entity that is used.
  EXPECT_EQ(refusal_of("<?xml version='1.0'?>\n<!DOCTYPE a [<!ENTITY x 'y'>]><a>&x;</a>"),
            "XML with DTD detected at 2:13");
  // The declared encoding plays no part: the text is read as the UTF-8 it is.
  EXPECT_EQ(tree_of("<?xml version='1.0' encoding='UTF-16'?><a>\xC3\xA9</a>").size(), 1u);
}

// A NUL among the first two bytes is where expat would guess UTF-16 without a mark; the text is
// UTF-8, so the NUL is refused where it stands, as anywhere later.
TEST(XmlTree, NulIsNoCharacterAtAnyPlace) {
  using std::string_literals::operator""s;
  // A lone carriage return counts as a line break, so the NUL after it is reported at 2:1.
  const std::pair<std::string, std::string> cases[] = {
      {"<\0a\0/\0>\0"s, "not well-formed (invalid token) at 1:2"},
      {"\0<\0a\0/\0>"s, "not well-formed (invalid token) at 1:1"},
      {" \0<\0a\0/\0>\0"s, "not well-formed (invalid token) at 1:2"},
      {"\n\0<\0a\0/\0>\0"s, "not well-formed (invalid token) at 2:1"},
      {"\r\0<\0a\0/\0>\0"s, "not well-formed (invalid token) at 2:1"},
      {"\0"s, "not well-formed (invalid token) at 1:1"},
      {"<a>\0</a>"s, "not well-formed (invalid token) at 1:4"},
  };
  for (const auto& [xml, want] : cases) EXPECT_EQ(refusal_of(xml), want);
}

TEST(TextDecode, MarksDecideTheEncoding) {
  // Adapts decode_gbxml_text to string input; nullopt means the bytes were refused.
  auto decode = [](std::string_view bytes) -> std::optional<std::string> {
    const auto d = decode_gbxml_text(
        {reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
    if (!d) return std::nullopt;
    return std::string(d->text());
  };
  using std::string_literals::operator""s;
  // A UTF-8 mark is stripped, and UTF-16 text with either byte-order mark is converted to UTF-8.
  EXPECT_EQ(decode("\xEF\xBB\xBF<a/>"), "<a/>");
  EXPECT_EQ(decode("\xFF\xFE<\0a\0\x3D\xD8\x00\xDE\x41"s), "<a\xF0\x9F\x98\x80");
  EXPECT_EQ(decode("\xFE\xFF\0<\0a\xD8\x3D\xDE\x00"s), "<a\xF0\x9F\x98\x80");
  // A mark with no text decodes to empty, and so does an empty input; an odd trailing byte after a
  // mark is dropped. A single mark byte, a partial UTF-8 mark and the two malformed UTF-16 inputs
  // are refused.
  EXPECT_EQ(decode("\xFE\xFF"), "");
  EXPECT_EQ(decode("\xFE\xFF\x00"s), "");
  EXPECT_EQ(decode("\xFE"), std::nullopt);
  EXPECT_EQ(decode(""), "");
  EXPECT_EQ(decode("\xFE\xFF\xDE\x00"s), std::nullopt);
  EXPECT_EQ(decode("\xFE\xFF\xD8\x3D\x00\x41"s), std::nullopt);
  EXPECT_EQ(decode("\xEF\xBB"), std::nullopt);
}

}  // namespace
}  // namespace om::gbxml
