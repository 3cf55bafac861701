#pragma once
// gbXML import: the bytes of a gbXML document (UTF-8, or UTF-16 behind its mark) become the
// analytical model. Refused only when the input is not text, not well-formed XML, or not gbXML;
// every default assumed and every defect repaired or dropped is a counted warning line.

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "analytical/gbxml/gbxml_error.h"
#include "analytical/gbxml/model.h"
#include "analytical/gbxml/openings.h"
#include "analytical/gbxml/surfaces.h"
#include "analytical/gbxml/xml_tree.h"
#include "core/result.h"

namespace om::gbxml {

// Stages in their fixed order (their order is the order of the warning lines): decoding and
// XML parsing, the document checks, units, north and zones, constructions and window types,
// surfaces, openings, the zone checks; then the model is assembled and turned to true north.
// `limits` may only be lowered (tests).
Result<AnalyticalModel, GbxmlError> read_gbxml(std::span<const std::uint8_t> input,
                                               const XmlLimits& limits = {});

// read_gbxml, then the model's compact JSON.
Result<std::string, GbxmlError> analytical_from_gbxml(std::span<const std::uint8_t> input);

// Per zone, whether it owns a surface with boundary outdoors: the `hasExterior` of a surface that
// faces an unconditioned neighbour.
std::vector<bool> mark_has_exterior(const SurfaceStage& surfaces, std::size_t zone_count);

// The clockwise turn about the vertical axis by the north angle (libm's sine and cosine of the
// degrees times the one constant), applied to every point and normal even when the angle is 0.
struct NorthTurn {
  double cos_a = 1;
  double sin_a = 0;
};
NorthTurn north_turn(double degrees);
void apply_north_rotation(Point3& p, const NorthTurn& turn);

// The surfaces (zone ids, `hasExterior`, turned), the openings (one per side, turned) and the
// shades (turned) into a model whose zones are complete.
void assemble_model(AnalyticalModel& model, const SurfaceStage& surfaces,
                    std::vector<OpeningRecord> openings);

// Decoding and XML parsing alone: the tree a read would work on.
Result<XmlTree, GbxmlError> parse_gbxml_tree(std::span<const std::uint8_t> input,
                                            const XmlLimits& limits = {});

}  // namespace om::gbxml
