#pragma once
// What every stage of one gbXML read shares: the tree, the document's units and the warning
// collector; and the one number rule of element texts.

#include <optional>
#include <string_view>

#include "analytical/gbxml/model.h"
#include "analytical/gbxml/warnings.h"
#include "analytical/gbxml/xml_tree.h"

namespace om::gbxml {

// The root's units, the north angle and the dimensioning convention, read once per call.
struct DocumentSettings {
  double length_scale = 1.0;          // metres per document length unit
  std::optional<double> area_scale;   // m² per document area unit, when recognised
  std::optional<double> volume_scale; // m³ per document volume unit, when recognised
  double north_angle = 0.0;           // degrees
  std::optional<DimensionConvention> dimensions;
};

struct ReadContext {
  const XmlTree& tree;
  WarningCollector& warnings;
  DocumentSettings settings;
};

// The element's text trimmed of Unicode white space at both ends.
std::string_view trimmed_text(const XmlTree& tree, ElementId e);

// The trimmed text as a decimal literal, when it is one and finite (1e-400 reads 0.0; 1e400,
// inf and nan read nothing).
std::optional<double> read_number(const XmlTree& tree, ElementId e);

}  // namespace om::gbxml
