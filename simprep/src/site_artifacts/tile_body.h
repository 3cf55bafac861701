#pragma once
// The body of one tile (or one facade job) written straight from its layers: the three member
// groups, the vegetation layer split into meshes and tree Point features, the ground materials.
// With `preserve_body_shape` (facade frames and scenes) the layer entries stand in UTF-16 key
// order, mesh extras pass through the JS dialect, and a vegetation layer that yields no mesh
// still gives an empty "vegetation" mesh group; without it (tile artifacts) everything keeps the
// layers' stored order and numbers.
//
// The body refers to the layers' ids and parsed entries (the parsed text layers are cached in
// `layers`), so `layers` must outlive it.

#include <string>

#include "core/result.h"
#include "site/tile_layers.h"
#include "site_artifacts/geometry_body.h"

namespace om::artifacts {

Result<GeometryBody, std::string> build_artifact_body(site::SiteTileLayers& layers,
                                                      bool preserve_body_shape);

}  // namespace om::artifacts
