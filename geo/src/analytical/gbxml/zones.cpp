/*
 * Reads the document-level part of a gbXML tree: it checks that the root is gbXML with a Campus
 * child, stores the document's length, area and volume scales, north angle and dimension
 * convention in ctx.settings, then builds one SpaceRecord per Space found under the campus's
 * Building children. Unit names are matched exactly against a small table of metre factors. Area
 * and volume names are a Square or Cubic prefix plus a length name, whose factor is squared or
 * cubed. read_document_zones fills the settings before it reads any Space, because read_quantity
 * falls back on them. Problems are counted in ctx.warnings rather than failing the read.
 */
#include "analytical/gbxml/zones.h"

#include "core/word_table.h"

namespace om::gbxml {
namespace {

// One row of the unit table: a case-sensitive gbXML unit name and the number of metres in one of
// that unit.
struct LengthUnit {
  std::string_view name;
  double metres;
};
// Searched linearly by length_unit_scale. The Square and Cubic names reuse these rows, so a length
// added here also gains its area and volume forms.
constexpr LengthUnit kLengthUnits[] = {
    {"Meters", 1.0},        {"Feet", 0.3048},       {"Inches", 0.0254},
    {"Yards", 0.9144},      {"Miles", 1609.344},    {"Kilometers", 1000.0},
    {"Centimeters", 0.01},  {"Millimeters", 0.001},
};

// Prefixes stripped before the rest of the name is looked up as a length; for example "SquareFeet"
// leaves "Feet".
constexpr std::string_view kSquare = "Square";
constexpr std::string_view kCubic = "Cubic";

struct ConditionType {
  std::string_view word;
  bool conditioned;
};
// Maps a Space's conditionType word to whether its zone counts as conditioned. A word not listed
// yields no value, which leaves the zone's conditioned flag unset.
constexpr ConditionType kConditionTypeRows[] = {
    {"Heated", true},     {"Cooled", true}, {"HeatedAndCooled", true},
    {"Unconditioned", false}, {"Vented", false}, {"NaturallyVentedOnly", false},
};

// Maps three root SurfaceReferenceLocation words to the three dimension conventions; the string
// argument is the table's text for a word it does not hold.
inline constexpr auto kSurfaceReferenceLocations = make_word_table<DimensionConvention>(
    "unknown SurfaceReferenceLocation {1}",
    {{DimensionConvention::Internal, "InteriorSurface"},
     {DimensionConvention::Centreline, "Centerline"},
     {DimensionConvention::External, "ExteriorSurface"}});

std::optional<bool> conditioned_of(std::string_view word) {
  for (const ConditionType& row : kConditionTypeRows) {
    if (row.word == word) return row.conditioned;
  }
  return std::nullopt;
}

// Empty text becomes no value, so a blank Name or CADObjectId reads the same as a missing one.
std::optional<std::string> non_empty(std::string_view text) {
  if (text.empty()) return std::nullopt;
  return std::string(text);
}

}  // namespace

std::optional<double> length_unit_scale(std::string_view name) {
  for (const LengthUnit& u : kLengthUnits) {
    if (u.name == name) return u.metres;
  }
  return std::nullopt;
}

// For example "SquareFeet" gives 0.3048 * 0.3048 = 0.09290304. A name without the prefix, or with
// an unknown remainder, gives nothing.
std::optional<double> area_unit_scale(std::string_view name) {
  if (!name.starts_with(kSquare)) return std::nullopt;
  const std::optional<double> f = length_unit_scale(name.substr(kSquare.size()));
  if (!f) return std::nullopt;
  return *f * *f;
}

// For example "CubicFeet" gives 0.3048³. Because it uses the same length row, the length, area and
// volume factors of one unit stay consistent.
std::optional<double> volume_unit_scale(std::string_view name) {
  if (!name.starts_with(kCubic)) return std::nullopt;
  const std::optional<double> f = length_unit_scale(name.substr(kCubic.size()));
  if (!f) return std::nullopt;
  return *f * *f * *f;
}

// Unlike read_quantity, an unknown unit here still yields a usable factor, so geometry can keep
// being read, at the cost of a warning naming the subject.
double element_length_scale(ReadContext& ctx, ElementId e, std::string_view subject) {
  const std::optional<std::string_view> unit = ctx.tree.attribute(e, XmlName::unit);
  // Holds whatever read_document_zones left there: the root lengthUnit's factor, or the earlier
  // value when that unit was missing or unknown.
  if (!unit) return ctx.settings.length_scale;
  if (const std::optional<double> f = length_unit_scale(*unit)) return *f;
  ctx.warnings.add(AnalyticalWarning::UnitUnknown, subject);
  return ctx.settings.length_scale;
}

// A CADObjectId whose trimmed text is empty falls through to ifcGUID. An ifcGUID attribute is
// returned even when it is empty.
std::optional<std::string> read_cad_ref(const XmlTree& tree, ElementId e) {
  if (const std::optional<ElementId> cad = tree.first_child(e, XmlName::CADObjectId)) {
    if (auto text = non_empty(trimmed_text(tree, *cad))) return text;
  }
  if (const std::optional<std::string_view> guid = tree.attribute(e, XmlName::ifcGUID)) {
    return std::string(*guid);
  }
  return std::nullopt;
}

// Spaces placed directly under the campus or under a non-Building child are not collected. The
// inner loop treats the ids in (b, subtree_end(b)) as b's descendants, so it also reaches Spaces
// nested at any depth.
std::vector<ElementId> find_spaces(const XmlTree& tree, ElementId campus) {
  std::vector<ElementId> spaces;
  for (ElementId b : tree.children(campus)) {
    if (tree.name(b) != XmlName::Building) continue;
    for (ElementId d = b + 1; d < tree.subtree_end(b); ++d) {
      if (tree.name(d) == XmlName::Space) spaces.push_back(d);
    }
  }
  return spaces;
}

std::optional<double> read_quantity(ReadContext& ctx, ElementId space, Quantity quantity,
                                    std::string_view space_id) {
  const XmlName child_name = quantity == Quantity::Area ? XmlName::Area : XmlName::Volume;
  const std::optional<ElementId> child = ctx.tree.first_child(space, child_name);
  if (!child) return std::nullopt;
  const std::optional<double> value = read_number(ctx.tree, *child);
  // A child without a readable number gives nothing and no warning; only an unusable unit warns.
  if (!value) return std::nullopt;
  std::optional<double> scale;
  // The child's own unit overrides the document's. When neither is usable, for example because an
  // unknown root areaUnit left the setting empty, the value is dropped with UnitUnknown. For
  // example, <Area unit="SquareFeet">100</Area> gives 100 * 0.09290304 = 9.290304 m².
  if (const std::optional<std::string_view> unit = ctx.tree.attribute(*child, XmlName::unit)) {
    scale = quantity == Quantity::Area ? area_unit_scale(*unit) : volume_unit_scale(*unit);
  } else {
    scale = quantity == Quantity::Area ? ctx.settings.area_scale : ctx.settings.volume_scale;
  }
  if (!scale) {
    ctx.warnings.add(AnalyticalWarning::UnitUnknown, space_id);
    return std::nullopt;
  }
  return *value * *scale;
}

// The two refusals differ only in their message. On success the first Campus child is used and any
// later one is ignored.
Result<ElementId, GbxmlError> find_campus(const XmlTree& tree) {
  if (tree.name(XmlTree::kRoot) != XmlName::gbXML) {
    return fail(GbxmlError::not_gbxml(kRootNotGbxml));
  }
  const std::optional<ElementId> campus = tree.first_child(XmlTree::kRoot, XmlName::Campus);
  if (!campus) return fail(GbxmlError::not_gbxml(kNoCampus));
  return *campus;
}

DocumentZones read_document_zones(ReadContext& ctx, ElementId campus) {
  const XmlTree& tree = ctx.tree;
  DocumentSettings& s = ctx.settings;
  constexpr ElementId root = XmlTree::kRoot;

  // A missing or unknown lengthUnit leaves s.length_scale unchanged and warns LengthUnitDefault
  // with an empty subject.
  const std::optional<std::string_view> length = tree.attribute(root, XmlName::lengthUnit);
  const std::optional<double> length_scale = length ? length_unit_scale(*length) : std::nullopt;
  if (length_scale) {
    s.length_scale = *length_scale;
  } else {
    ctx.warnings.add(AnalyticalWarning::LengthUnitDefault, {});
  }
  // Unlike lengthUnit, an unknown areaUnit or volumeUnit overwrites the scale with no value and
  // warns nothing here. The warning comes later, once per affected Space, from read_quantity.
  if (const auto area = tree.attribute(root, XmlName::areaUnit)) s.area_scale = area_unit_scale(*area);
  if (const auto volume = tree.attribute(root, XmlName::volumeUnit)) {
    s.volume_scale = volume_unit_scale(*volume);
  }

  // Only the first Location and its first CADModelAzimuth count. Any angle read is stored, and
  // only a non-zero one adds a warning.
  if (const auto location = tree.first_child(campus, XmlName::Location)) {
    if (const auto azimuth = tree.first_child(*location, XmlName::CADModelAzimuth)) {
      if (const std::optional<double> angle = read_number(tree, *azimuth)) {
        s.north_angle = *angle;
        if (*angle != 0) ctx.warnings.add(AnalyticalWarning::NorthRotationApplied, {});
      }
    }
  }

  if (const auto location = tree.attribute(root, XmlName::SurfaceReferenceLocation)) {
    s.dimensions = kSurfaceReferenceLocations.find(*location);
  }

  DocumentZones out;
  out.campus = campus;
  // The settings are final by now, so read_quantity's fallback to the document scales sees the
  // values set above.
  for (ElementId space : find_spaces(tree, campus)) {
    SpaceRecord r;
    r.element = space;
    // A Space without an id gets an empty id, and its quantity warnings then carry an empty
    // subject.
    r.zone.id = std::string(tree.attribute(space, XmlName::id).value_or(std::string_view{}));
    r.stated_area = read_quantity(ctx, space, Quantity::Area, r.zone.id);
    r.stated_volume = read_quantity(ctx, space, Quantity::Volume, r.zone.id);
    r.zone.ref = read_cad_ref(tree, space);
    if (const auto name = tree.first_child(space, XmlName::Name)) {
      r.zone.name = non_empty(trimmed_text(tree, *name));
    }
    if (const auto condition = tree.attribute(space, XmlName::conditionType)) {
      r.zone.conditioned = conditioned_of(*condition);
    }
    out.spaces.push_back(std::move(r));
  }
  // Indices are uint32 positions into out.spaces. A duplicate id overwrites the earlier entry, so
  // the last Space with that id wins, and all Spaces without an id share the empty key.
  out.zone_index.reserve(out.spaces.size());
  for (std::uint32_t i = 0; i < out.spaces.size(); ++i) {
    // Keys view the tree's own text, which outlives every stage of the read.
    const std::string_view id =
        tree.attribute(out.spaces[i].element, XmlName::id).value_or(std::string_view{});
    out.zone_index.insert_or_assign(id, i);
  }
  return out;
}

}  // namespace om::gbxml
