/*
 * Reads the thermal part of a gbXML tree held in a ReadContext. Each root Construction with an id
 * gets either a U-value converted to SI or an R-value summed over the materials of the layers it
 * references. Each root WindowType with an id gets glazing values. read_constructions indexes root
 * Layers and Materials by id once, then read_construction follows LayerId to Layer to MaterialId
 * to Material through those tables. Defects become warnings in ctx and empty values, not failures.
 */
#include "analytical/gbxml/constructions.h"

#include "analytical/gbxml/zones.h"
#include "flat_table/growth_safe_table.h"
#include "text/white_space.h"

namespace om::gbxml {
namespace {

// One row of a conversion table: the exact `unit` attribute text and the multiplier that turns its
// value into SI.
struct UnitFactor {
  std::string_view name;
  double factor;
};

// The SI name of each quantity (factor 1.0) first; a value with no unit counts as SI.
constexpr UnitFactor kUValueUnits[] = {{"WPerSquareMeterK", 1.0},
                                       {"BtuPerHourSquareFtF", 5.6782633408}};
constexpr UnitFactor kRValueUnits[] = {{"SquareMeterKPerW", 1.0},
                                       {"HrSquareFtFPerBTU", 0.1761101836920286}};
constexpr UnitFactor kConductivityUnits[] = {
    {"WPerMeterK", 1.0}, {"BtuPerHourFtF", 1.7307346664}, {"WPerCmC", 100.0}};

// Compared with the angle only after trimming, so " 0 " matches but "0.0" does not.
constexpr std::string_view kPercent = "Percent";
constexpr std::string_view kNormalIncidence = "0";
constexpr std::string_view kVisible = "Visible";

// A missing unit counts as SI (1.0). Otherwise the unit must equal a row's name exactly,
// untrimmed. An unknown unit gives nullopt so the caller can warn. Example: U 0.5 in
// BtuPerHourSquareFtF gives 0.5 × 5.6782633408 ≈ 2.839.
template <std::size_t N>
std::optional<double> unit_factor(const UnitFactor (&table)[N], std::optional<std::string_view> unit) {
  if (!unit) return 1.0;
  for (const UnitFactor& row : table) {
    if (row.name == *unit) return row.factor;
  }
  return std::nullopt;
}

using IdTable = flat_table::Map<std::string_view, ElementId>;

// Root children of that name with an id; a later duplicate is the one found.
IdTable root_table(const XmlTree& tree, XmlName name) {
  IdTable table;
  for (ElementId c : tree.children(XmlTree::kRoot)) {
    if (tree.name(c) != name) continue;
    if (const auto id = tree.attribute(c, XmlName::id)) table.insert_or_assign(*id, c);
  }
  return table;
}

// One material's share of the R-value, or why the construction is incomplete.
std::optional<double> material_resistance(ReadContext& ctx, ElementId material,
                                          std::string_view id) {
  const XmlTree& tree = ctx.tree;
  // A direct RValue with a known unit wins. With an unknown unit it warns and falls back to
  // thickness over conductivity.
  if (const auto r = read_valued_child(tree, material, XmlName::RValue)) {
    if (const auto f = unit_factor(kRValueUnits, r->unit)) return r->number * *f;
    ctx.warnings.add(AnalyticalWarning::UnitUnknown, id);
  }
  const std::optional<ElementId> thickness_el = tree.first_child(material, XmlName::Thickness);
  if (!thickness_el) return std::nullopt;
  const std::optional<double> thickness = read_number(tree, *thickness_el);
  if (!thickness) return std::nullopt;
  // The thickness is scaled to metres by element_length_scale before dividing, so the conductivity
  // factor alone fixes the W/K part.
  const double length_factor = element_length_scale(ctx, *thickness_el, id);
  const auto k = read_valued_child(tree, material, XmlName::Conductivity);
  if (!k) return std::nullopt;
  const std::optional<double> k_factor = unit_factor(kConductivityUnits, k->unit);
  if (!k_factor) {
    ctx.warnings.add(AnalyticalWarning::UnitUnknown, id);
    return std::nullopt;
  }
  // Zero, negative or NaN conductivity fails the negated test and leaves the material without a
  // share instead of dividing. Example: 0.2 m at 0.5 W/mK gives 0.4.
  if (!(k->number > 0)) return std::nullopt;
  return *thickness * length_factor / (k->number * *k_factor);
}

AnalyticalConstruction read_construction(ReadContext& ctx, ElementId c, std::string_view id,
                                         const IdTable& layers, const IdTable& materials) {
  const XmlTree& tree = ctx.tree;
  AnalyticalConstruction out{std::string(id), std::nullopt, std::nullopt};
  // A usable U-value returns at once, and the layers are never read, so r stays empty.
  if (const auto u = read_valued_child(tree, c, XmlName::UValue)) {
    if (const auto f = unit_factor(kUValueUnits, u->unit)) {
      out.u = u->number * *f;
      return out;
    }
    ctx.warnings.add(AnalyticalWarning::UnitUnknown, id);
  }
  double sum = 0.0;
  bool contributed = false;
  // Any unresolved reference or material without a share drops the partial sum entirely and leaves
  // both values empty.
  auto incomplete = [&] {
    ctx.warnings.add(AnalyticalWarning::ConstructionIncomplete, id);
    return AnalyticalConstruction{std::string(id), std::nullopt, std::nullopt};
  };
  for (ElementId layer_ref : tree.children(c)) {
    if (tree.name(layer_ref) != XmlName::LayerId) continue;
    const auto layer_id = tree.attribute(layer_ref, XmlName::layerIdRef);
    // A LayerId with no layerIdRef is skipped silently, unlike a ref to an unknown layer, which is
    // incomplete.
    if (!layer_id) continue;
    const auto layer = layers.find(*layer_id);
    if (layer == layers.end()) return incomplete();
    for (ElementId material_ref : tree.children(layer->second)) {
      if (tree.name(material_ref) != XmlName::MaterialId) continue;
      const auto material_id = tree.attribute(material_ref, XmlName::materialIdRef);
      if (!material_id) continue;
      const auto material = materials.find(*material_id);
      if (material == materials.end()) return incomplete();
      const std::optional<double> r = material_resistance(ctx, material->second, id);
      if (!r) return incomplete();
      sum += *r;
      contributed = true;
    }
  }
  // With no contributing material, both u and r stay empty and no warning is added.
  if (contributed) out.r = sum;
  return out;
}

}  // namespace

std::optional<ValuedChild> read_valued_child(const XmlTree& tree, ElementId e, XmlName child) {
  const std::optional<ElementId> c = tree.first_child(e, child);
  if (!c) return std::nullopt;
  const std::optional<double> number = read_number(tree, *c);
  if (!number) return std::nullopt;
  return ValuedChild{*number, tree.attribute(*c, XmlName::unit)};
}

std::optional<double> read_fraction(ReadContext& ctx, ElementId e, std::string_view subject) {
  std::optional<double> v = read_number(ctx.tree, e);
  if (!v) return std::nullopt;
  // Only an untrimmed "Percent" triggers this. 45 becomes 0.45, while 0.6 and exactly 1 are kept
  // and warned about.
  if (ctx.tree.attribute(e, XmlName::unit) == kPercent) {
    if (*v > 1) {
      *v = *v / 100;
    } else {
      ctx.warnings.add(AnalyticalWarning::PercentAsFraction, subject);
    }
  }
  return v;
}

GlazingValues read_glazing_values(ReadContext& ctx, ElementId e, std::string_view subject) {
  const XmlTree& tree = ctx.tree;
  GlazingValues out;
  if (const auto u = read_valued_child(tree, e, XmlName::UValue)) {
    if (const auto f = unit_factor(kUValueUnits, u->unit)) {
      out.u = u->number * *f;
    } else {
      ctx.warnings.add(AnalyticalWarning::UnitUnknown, subject);
    }
  }
  std::optional<ElementId> shgc, first_shgc;
  // Picks the first SHGC with no angle or a trimmed angle of "0". Example: angles 30 then 0 pick
  // the second; with 30 and 60, the first is used.
  for (ElementId c : tree.children(e)) {
    if (tree.name(c) != XmlName::SolarHeatGainCoeff) continue;
    if (!first_shgc) first_shgc = c;
    const auto angle = tree.attribute(c, XmlName::solarIncidentAngle);
    if (!angle || text::trim_white_space(*angle) == kNormalIncidence) {
      shgc = c;
      break;
    }
  }
  if (!shgc) shgc = first_shgc;
  if (shgc) out.shgc = read_fraction(ctx, *shgc, subject);
  // Only the first Transmittance whose type is exactly "Visible" counts; later ones are ignored.
  for (ElementId c : tree.children(e)) {
    if (tree.name(c) == XmlName::Transmittance && tree.attribute(c, XmlName::type) == kVisible) {
      out.vt = read_fraction(ctx, c, subject);
      break;
    }
  }
  return out;
}

Thermal read_constructions(ReadContext& ctx) {
  const XmlTree& tree = ctx.tree;
  const IdTable layers = root_table(tree, XmlName::Layer);
  const IdTable materials = root_table(tree, XmlName::Material);
  Thermal out;
  for (ElementId c : tree.children(XmlTree::kRoot)) {
    if (tree.name(c) != XmlName::Construction) continue;
    const auto id = tree.attribute(c, XmlName::id);
    if (!id) continue;
    out.constructions.push_back(read_construction(ctx, c, *id, layers, materials));
    // A duplicate Construction id adds a second entry to the vector but only one to the set.
    out.construction_ids.insert(*id);
  }
  for (ElementId w : tree.children(XmlTree::kRoot)) {
    if (tree.name(w) != XmlName::WindowType) continue;
    const auto id = tree.attribute(w, XmlName::id);
    if (!id) continue;
    // A later WindowType with the same id replaces the earlier values.
    out.window_types.insert_or_assign(*id, read_glazing_values(ctx, w, *id));
  }
  return out;
}

}  // namespace om::gbxml
