#pragma once
// The two footprint extrusion entries over a document's text: the JSON reader's message, then
// the origin, then the document's shape, then the one extrusion walk (extrude/). The meshes
// alone, or {"meshes":...,"attributes":...} from the same walk.

#include <string>
#include <string_view>

#include "core/result.h"

namespace om::buildings {

enum class FootprintOutput : bool { Meshes, MeshesAndAttributes };

Result<std::string, std::string> extrude_footprints_text(std::string_view text, double origin_lon,
                                                         double origin_lat, double default_height,
                                                         FootprintOutput output);

}  // namespace om::buildings
