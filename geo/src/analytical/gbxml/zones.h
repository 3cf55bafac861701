#pragma once
// The document stage of the gbXML reader: the root and Campus checks, the root's units, the
// north angle, the dimensioning convention and one zone record per Space; and the services later
// stages use (element length scales, CAD references, the zone index).

#include <optional>
#include <string_view>
#include <vector>

#include "absl/container/flat_hash_map.h"
#include "analytical/gbxml/gbxml_error.h"
#include "analytical/gbxml/reader_context.h"
#include "core/result.h"

namespace om::gbxml {

// Metres per unit of a length unit name ("Meters", "Feet", ...; exact case); nothing otherwise.
std::optional<double> length_unit_scale(std::string_view name);
// "Square" + a length unit: the factor squared.
std::optional<double> area_unit_scale(std::string_view name);
// "Cubic" + a length unit: the factor cubed.
std::optional<double> volume_unit_scale(std::string_view name);

// The element's own `unit` when it names a length unit; UnitUnknown (subject) and the document
// scale when it names anything else; the document scale when it has none.
double element_length_scale(ReadContext& ctx, ElementId e, std::string_view subject);

// The trimmed text of the first CADObjectId child when not empty, else the `ifcGUID` attribute
// as written (empty is present), else nothing.
std::optional<std::string> read_cad_ref(const XmlTree& tree, ElementId e);

// Every Space at any depth inside a Building child of the campus, in document order.
std::vector<ElementId> find_spaces(const XmlTree& tree, ElementId campus);

enum class Quantity : std::uint8_t { Area, Volume };

// The first child of that name as a number in m² or m³: its own `unit` decides when present,
// else the document unit; an unrecognised deciding unit counts UnitUnknown (subject: the
// Space's id) and gives nothing.
std::optional<double> read_quantity(ReadContext& ctx, ElementId space, Quantity quantity,
                                    std::string_view space_id);

// One Space as read, with its stated values in SI units.
struct SpaceRecord {
  AnalyticalZone zone;
  std::optional<double> stated_area;
  std::optional<double> stated_volume;
  ElementId element = 0;
};

struct DocumentZones {
  ElementId campus = 0;
  std::vector<SpaceRecord> spaces;
  // Space id to its position; a later Space with the same id replaces an earlier one. Keys view
  // the tree's text.
  absl::flat_hash_map<std::string_view, std::uint32_t> zone_index;
};

// The root must be gbXML with a Campus child; anything else is the refusal.
Result<ElementId, GbxmlError> find_campus(const XmlTree& tree);

// Units, north angle, dimensions (into ctx.settings), then the Spaces and the zone index.
DocumentZones read_document_zones(ReadContext& ctx, ElementId campus);

}  // namespace om::gbxml
