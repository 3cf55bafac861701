#include "analytical/gbxml/xml_tree.h"

#include <expat.h>

#include <cassert>
#include <climits>
#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <type_traits>

#include "core/error_table.h"
#include "flat_table/growth_safe_table.h"
#include "text/number_text.h"

namespace om::gbxml {
namespace {

// expat joins a namespace URI and a local name with this byte; XML 1.0 admits it in no name
// and no attribute value (not even as a character reference), so the local name is always what
// follows its last occurrence.
constexpr char kNamespaceSeparator = '\x01';

// expat copies what it is fed into a buffer of its own (its context bytes are on), so the input
// goes in pieces of this size: the copy stays small whatever the document's size, and expat's
// int lengths stay exact.
constexpr std::size_t kChunkBytes = std::size_t{1} << 20;
static_assert(kChunkBytes <= INT_MAX);

enum class XmlText : std::uint8_t {
  DtdDetected,
  NodesLimit,
  AttributesLimit,
  NamespacesLimit,
  TooDeep,
  TextTooLong,
  Count
};
constexpr ErrorRow<XmlText> kXmlTexts[] = {
    {XmlText::DtdDetected, "XML with DTD detected"},
    {XmlText::NodesLimit, "nodes limit reached"},
    {XmlText::AttributesLimit, "more than 2^32 attributes were parsed"},
    {XmlText::NamespacesLimit, "more than 2^16 unique namespaces were parsed"},
    {XmlText::TooDeep, "elements nested deeper than 1024 levels"},
    {XmlText::TextTooLong, "character data longer than 4294967295 bytes"},
};

std::string_view local_part(const XML_Char* name) {
  const std::string_view full(name);
  const std::size_t sep = full.rfind(kNamespaceSeparator);
  return sep == std::string_view::npos ? full : full.substr(sep + 1);
}

// Where expat stands, counted from 1. expat 2.9 deprecates the XML_Size calls, which wrap at
// 2^32 where XML_Size is 32 bits wide, for 64-bit ones; the expat of Debian 12 (2.5) has only the
// former, as wide as a long there.
#if XML_MAJOR_VERSION > 2 || (XML_MAJOR_VERSION == 2 && XML_MINOR_VERSION >= 9)
std::uint64_t current_line(XML_Parser p) { return XML_GetCurrentLineNumber64(p); }
std::uint64_t current_column(XML_Parser p) { return XML_GetCurrentColumnNumber64(p) + 1; }
#else
std::uint64_t current_line(XML_Parser p) { return XML_GetCurrentLineNumber(p); }
std::uint64_t current_column(XML_Parser p) { return XML_GetCurrentColumnNumber(p) + 1; }
#endif

}  // namespace

XmlName intern_xml_name(std::string_view local) {
  static const auto* const names = [] {
    auto* m = new flat_table::Map<std::string_view, XmlName>();
    for (const XmlNameRow& row : kXmlNames) {
      if (row.name != XmlName::Other) m->emplace(row.text, row.name);
    }
    return m;
  }();
  const auto it = names->find(local);
  return it == names->end() ? XmlName::Other : it->second;
}

std::string_view XmlTree::text(ElementId e) const {
  assert(xml_text_read(elements_[e].name) || elements_[e].text_size == 0);
  const Element& el = elements_[e];
  return std::string_view(bytes_).substr(el.text_offset, el.text_size);
}

std::optional<std::string_view> XmlTree::attribute(ElementId e, XmlName a) const {
  const Element& el = elements_[e];
  for (std::uint64_t i = el.attribute_begin; i < el.attribute_begin + el.attribute_count; ++i) {
    const Attribute& at = attributes_[i];
    if (at.name == a) return std::string_view(bytes_).substr(at.offset, at.size);
  }
  return std::nullopt;
}

std::optional<ElementId> XmlTree::first_child(ElementId e, XmlName n) const {
  for (ElementId c : children(e)) {
    if (elements_[c].name == n) return c;
  }
  return std::nullopt;
}

class XmlTreeBuilder {
 public:
  XmlTreeBuilder(XML_Parser parser, const XmlLimits& limits) : parser_(parser), limits_(limits) {}

  Result<XmlTree, XmlError> run(std::string_view utf8) {
    XML_SetUserData(parser_, this);
    XML_SetParamEntityParsing(parser_, XML_PARAM_ENTITY_PARSING_NEVER);
    XML_SetStartDoctypeDeclHandler(parser_, &on_doctype);
    XML_SetElementHandler(parser_, &on_start, &on_end);
    XML_SetCharacterDataHandler(parser_, &on_characters);
    XML_SetCommentHandler(parser_, &on_comment);
    XML_SetProcessingInstructionHandler(parser_, &on_instruction);
    XML_SetStartNamespaceDeclHandler(parser_, &on_namespace);

    if (const auto nul = leading_nul(utf8)) return fail(XmlError{*nul});
    std::size_t at = 0;
    do {
      const std::size_t n = std::min(kChunkBytes, utf8.size() - at);
      const bool last = at + n == utf8.size();
      const XML_Status status =
          XML_Parse(parser_, utf8.data() + at, static_cast<int>(n), last ? 1 : 0);
      if (!error_.empty()) return fail(XmlError{std::move(error_)});
      if (status != XML_STATUS_OK) {
        return fail(XmlError{positioned(XML_ErrorString(XML_GetErrorCode(parser_)))});
      }
      at += n;
    } while (at < utf8.size());
    return std::move(tree_);
  }

 private:
  static XmlTreeBuilder& self(void* data) { return *static_cast<XmlTreeBuilder*>(data); }

  // expat takes a NUL among the first two bytes for UTF-16 without a mark, whatever encoding it
  // was created with, and would read that text as a document. The text is UTF-8 already, where a
  // NUL is no XML character: it is refused where it stands, in expat's words for one met later.
  static std::optional<std::string> leading_nul(std::string_view utf8) {
    const std::size_t at = utf8.substr(0, 2).find('\0');
    if (at == std::string_view::npos) return std::nullopt;
    // A byte before the NUL is ASCII (the text is valid UTF-8); a line break there ends row 1.
    const bool next_row = at == 1 && (utf8[0] == '\n' || utf8[0] == '\r');
    std::string out = XML_ErrorString(XML_ERROR_INVALID_TOKEN);
    out += next_row ? " at 2:1" : at == 0 ? " at 1:1" : " at 1:2";
    return out;
  }

  std::string positioned(std::string_view what) const {
    std::string out(what);
    out += " at ";
    text::append_u64(out, current_line(parser_));
    out += ':';
    text::append_u64(out, current_column(parser_));
    return out;
  }

  // Records the refusal and stops expat where it stands.
  void refuse(XmlText kind) {
    if (error_.empty()) error_ = positioned(row_text<kXmlTexts>(kind));
    XML_StopParser(parser_, XML_FALSE);
  }

  bool count_node() {
    if (++nodes_ > limits_.max_nodes) {
      refuse(XmlText::NodesLimit);
      return false;
    }
    return true;
  }

  void end_text_run() { in_text_ = false; }

  static void XMLCALL on_doctype(void* data, const XML_Char*, const XML_Char*, const XML_Char*,
                                 int) {
    self(data).refuse(XmlText::DtdDetected);
  }

  static void XMLCALL on_namespace(void* data, const XML_Char*, const XML_Char* uri) {
    XmlTreeBuilder& b = self(data);
    if (uri == nullptr || !b.error_.empty()) return;
    b.namespaces_.emplace(uri);
    if (b.namespaces_.size() > b.limits_.max_namespaces) b.refuse(XmlText::NamespacesLimit);
  }

  static void XMLCALL on_start(void* data, const XML_Char* name, const XML_Char** atts) {
    XmlTreeBuilder& b = self(data);
    if (!b.error_.empty()) return;
    b.end_text_run();
    b.has_child_ = true;
    if (b.open_.size() >= b.limits_.max_depth) return b.refuse(XmlText::TooDeep);
    if (!b.count_node()) return;
    std::uint64_t count = 0;
    for (const XML_Char** a = atts; *a != nullptr; a += 2) ++count;
    b.attributes_ += count;
    if (b.attributes_ > b.limits_.max_attributes) return b.refuse(XmlText::AttributesLimit);

    XmlTree& t = b.tree_;
    XmlTree::Element el;
    el.name = intern_xml_name(local_part(name));
    el.attribute_begin = t.attributes_.size();
    if (el.name != XmlName::Other) {
      for (const XML_Char** a = atts; *a != nullptr; a += 2) {
        const XmlName an = intern_xml_name(local_part(a[0]));
        if (an == XmlName::Other) continue;
        const std::size_t size = std::strlen(a[1]);
        if (size > b.limits_.max_text_bytes) return b.refuse(XmlText::TextTooLong);
        t.attributes_.push_back({t.bytes_.size(), static_cast<std::uint32_t>(size), an});
        t.bytes_.append(a[1], size);
        ++el.attribute_count;
      }
    }
    b.open_.push_back(static_cast<ElementId>(t.elements_.size()));
    t.elements_.push_back(el);
    b.has_child_ = false;
  }

  static void XMLCALL on_end(void* data, const XML_Char*) {
    XmlTreeBuilder& b = self(data);
    if (!b.error_.empty()) return;
    b.end_text_run();
    XmlTree& t = b.tree_;
    t.elements_[b.open_.back()].end = static_cast<std::uint32_t>(t.elements_.size());
    b.open_.pop_back();
    b.has_child_ = true;
  }

  static void XMLCALL on_characters(void* data, const XML_Char* s, int len) {
    XmlTreeBuilder& b = self(data);
    if (!b.error_.empty() || b.open_.empty()) return;
    XmlTree& t = b.tree_;
    XmlTree::Element& el = t.elements_[b.open_.back()];
    if (!b.in_text_) {
      if (!b.count_node()) return;
      b.in_text_ = true;
      b.run_bytes_ = 0;
      b.keep_run_ = !b.has_child_ && xml_text_read(el.name);
      b.has_child_ = true;
      if (b.keep_run_) el.text_offset = t.bytes_.size();
    }
    const auto n = static_cast<std::size_t>(len);
    b.run_bytes_ += n;
    if (b.run_bytes_ > b.limits_.max_text_bytes) return b.refuse(XmlText::TextTooLong);
    if (b.keep_run_) {
      t.bytes_.append(s, n);
      el.text_size = static_cast<std::uint32_t>(b.run_bytes_);
    }
  }

  static void XMLCALL on_comment(void* data, const XML_Char*) { self(data).other_node(); }
  static void XMLCALL on_instruction(void* data, const XML_Char*, const XML_Char*) {
    self(data).other_node();
  }
  void other_node() {
    if (!error_.empty()) return;
    end_text_run();
    has_child_ = true;
    count_node();
  }

  XML_Parser parser_;
  const XmlLimits& limits_;
  XmlTree tree_;
  std::vector<ElementId> open_;
  flat_table::Set<std::string> namespaces_;
  std::string error_;
  std::uint64_t nodes_ = 0;
  std::uint64_t attributes_ = 0;
  std::uint64_t run_bytes_ = 0;
  bool in_text_ = false;    // the last node of the open element is a character data run
  bool keep_run_ = false;   // that run is the element's first child and its text is read
  bool has_child_ = false;  // the open element has a child node already
};

Result<XmlTree, XmlError> parse_xml(std::string_view utf8, const XmlLimits& limits) {
  struct ParserFree {
    void operator()(XML_Parser p) const { XML_ParserFree(p); }
  };
  const std::unique_ptr<std::remove_pointer_t<XML_Parser>, ParserFree> parser(
      XML_ParserCreateNS("UTF-8", kNamespaceSeparator));
  if (!parser) throw std::bad_alloc();
  XmlTreeBuilder builder(parser.get(), limits);
  return builder.run(utf8);
}

}  // namespace om::gbxml
