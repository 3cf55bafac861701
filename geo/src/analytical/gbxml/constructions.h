#pragma once
// The thermal stage of the gbXML reader: every Construction becomes a U-value or an R-value
// summed over its layers' materials, every WindowType a set of glazing values. Layers and
// materials are read only through the constructions that name them. Unit factors are the
// contract's, exact.

#include <optional>
#include <string_view>
#include <vector>

#include "analytical/gbxml/reader_context.h"
#include "flat_table/growth_safe_table.h"

namespace om::gbxml {

struct ValuedChild {
  double number = 0;
  std::optional<std::string_view> unit;  // the child's `unit` attribute as written
};

// The first child of that name when its trimmed text is a finite number.
std::optional<ValuedChild> read_valued_child(const XmlTree& tree, ElementId e, XmlName child);

// The element's number; a `unit` of exactly "Percent" divides a value above 1 by 100 and counts
// PercentAsFraction (subject) for a value of at most 1, which is kept.
std::optional<double> read_fraction(ReadContext& ctx, ElementId e, std::string_view subject);

struct GlazingValues {
  std::optional<double> u;
  std::optional<double> shgc;
  std::optional<double> vt;
};

// U-value, the SolarHeatGainCoeff at normal incidence (else the first), the Visible
// Transmittance. Used for WindowTypes here and for Openings.
GlazingValues read_glazing_values(ReadContext& ctx, ElementId e, std::string_view subject);

struct Thermal {
  std::vector<AnalyticalConstruction> constructions;
  // Keys view the tree's text.
  flat_table::Set<std::string_view> construction_ids;
  flat_table::Map<std::string_view, GlazingValues> window_types;
};

Thermal read_constructions(ReadContext& ctx);

}  // namespace om::gbxml
