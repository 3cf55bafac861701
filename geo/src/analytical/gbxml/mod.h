#pragma once
// gbXML import: the bytes of a gbXML document (UTF-8, or UTF-16 behind its mark) become the
// analytical model. Refused only when the input is not text, not well-formed XML, or not gbXML;
// every default assumed and every defect repaired or dropped is a counted warning line.

#include <cstdint>
#include <span>
#include <string>

#include "analytical/gbxml/gbxml_error.h"
#include "analytical/gbxml/model.h"
#include "analytical/gbxml/xml_tree.h"
#include "core/result.h"

namespace om::gbxml {

// Stages in their fixed order (their order is the order of the warning lines): decoding and
// XML parsing, the document checks, units, north and zones, constructions and window types;
// then the model is assembled. `limits` may only be lowered (tests).
Result<AnalyticalModel, GbxmlError> read_gbxml(std::span<const std::uint8_t> input,
                                               const XmlLimits& limits = {});

// read_gbxml, then the model's compact JSON.
Result<std::string, GbxmlError> analytical_from_gbxml(std::span<const std::uint8_t> input);

// Decoding and XML parsing alone: the tree a read would work on.
Result<XmlTree, GbxmlError> parse_gbxml_tree(std::span<const std::uint8_t> input,
                                            const XmlLimits& limits = {});

}  // namespace om::gbxml
