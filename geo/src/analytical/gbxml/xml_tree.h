#pragma once
// The XML reader of gbXML documents: expat, strict and namespace-aware, under our limits, into
// an arena of elements in document order. Only the names of xml_names.h are kept (any other
// element is `Other` and keeps no attributes), only the texts the reader reads are copied, and
// every walk is an index range: element e's descendants are e + 1 up to subtree_end(e), its
// children start at e + 1 and each next one at the previous one's subtree end. Nothing here
// recurses on the input.
//
// A document type declaration is refused when it starts, before its subset, so only the
// predefined entities and character references ever expand; parameter entities are never
// parsed and there is no external-entity handler: nothing is fetched, nothing can multiply.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "analytical/gbxml/xml_names.h"
#include "core/result.h"

namespace om::gbxml {

// Limits of one read. The node, attribute and namespace limits are the contract's; depth and
// text size bound what the contract leaves unbounded. Tests lower them to reach each refusal.
struct XmlLimits {
  std::uint64_t max_nodes = 4294967295u;  // elements, text runs, comments, processing instructions
  std::uint64_t max_attributes = std::uint64_t{1} << 32;
  std::uint64_t max_namespaces = std::uint64_t{1} << 16;  // distinct namespace URIs
  std::uint32_t max_depth = 1024;                         // the root element is level 1
  std::uint64_t max_text_bytes = 4294967295u;             // one run of character data
};

// The reader's refusal: the message, ending in " at {row}:{column}" (both from 1).
struct XmlError {
  std::string text;
  const std::string& message() const { return text; }
};

using ElementId = std::uint32_t;

class XmlTree {
 public:
  static constexpr ElementId kRoot = 0;

  std::uint32_t size() const { return static_cast<std::uint32_t>(elements_.size()); }
  XmlName name(ElementId e) const { return elements_[e].name; }
  ElementId subtree_end(ElementId e) const { return elements_[e].end; }

  // The element's first child when that is character data (adjacent text and CDATA as one);
  // empty otherwise. Kept only for names whose text the reader reads (xml_text_read).
  std::string_view text(ElementId e) const;

  // The first attribute of that local name, in document order.
  std::optional<std::string_view> attribute(ElementId e, XmlName a) const;

  // The first child element of that name.
  std::optional<ElementId> first_child(ElementId e, XmlName n) const;
  bool has_children(ElementId e) const { return elements_[e].end > e + 1; }

  // Children in document order, by index: `for (ElementId c : tree.children(e))`.
  class ChildRange {
   public:
    struct Iterator {
      const XmlTree* tree;
      ElementId at;
      ElementId operator*() const { return at; }
      Iterator& operator++() {
        at = tree->subtree_end(at);
        return *this;
      }
      bool operator!=(const Iterator& o) const { return at != o.at; }
    };
    Iterator begin() const { return {tree_, parent_ + 1}; }
    Iterator end() const { return {tree_, tree_->subtree_end(parent_)}; }
    ChildRange(const XmlTree* tree, ElementId parent) : tree_(tree), parent_(parent) {}

   private:
    const XmlTree* tree_;
    ElementId parent_;
  };
  ChildRange children(ElementId e) const { return {this, e}; }

 private:
  friend class XmlTreeBuilder;

  struct Element {
    std::uint64_t text_offset = 0;
    std::uint64_t attribute_begin = 0;
    std::uint32_t end = 0;
    std::uint32_t text_size = 0;
    XmlName name = XmlName::Other;
    std::uint16_t attribute_count = 0;
  };
  struct Attribute {
    std::uint64_t offset = 0;
    std::uint32_t size = 0;
    XmlName name = XmlName::Other;
  };

  std::vector<Element> elements_;
  std::vector<Attribute> attributes_;
  std::string bytes_;  // kept texts and attribute values
};

// Parses UTF-8 text (already decoded and validated) into the tree. Input of any size is fed to
// expat in chunks; neither the declared encoding nor expat's guess of UTF-16 plays a part.
Result<XmlTree, XmlError> parse_xml(std::string_view utf8, const XmlLimits& limits = {});

}  // namespace om::gbxml
