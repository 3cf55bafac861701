/*
 * Reads element text for every stage: trimmed_text strips Unicode white space from both ends of
 * the tree's text, and read_number parses that as a decimal and turns non-finite results into
 * nothing.
 */
#include "analytical/gbxml/reader_context.h"

#include <cmath>

#include "text/decimal_text.h"
#include "text/white_space.h"

namespace om::gbxml {

std::string_view trimmed_text(const XmlTree& tree, ElementId e) {
  return text::trim_white_space(tree.text(e));
}

std::optional<double> read_number(const XmlTree& tree, ElementId e) {
  const std::optional<double> v = text::parse_decimal(trimmed_text(tree, e));
  if (!v || !std::isfinite(*v)) return std::nullopt;
  return v;
}

}  // namespace om::gbxml
