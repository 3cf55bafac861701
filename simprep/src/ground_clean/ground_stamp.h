#pragma once
// Heights for ground positions: every position of a layer gets the layer's height as its third
// coordinate, measured from the terrain surface under it when a terrain is given (from 0 where
// no triangle holds it, and without one).

#include <span>

#include "frames/local_frame.h"
#include "json/compact_writer.h"
#include "json/json_document.h"
#include "terrain/terrain_sampler.h"
#include "wire/polygon_rings.h"

namespace om::ground {

// A terrain mesh in local metres and the frame that places it: positions in degrees are
// projected by the frame at (origin lon, origin lat) before sampling.
struct GroundTerrain {
  const terrain::TerrainSampler* sampler;
  frames::LocalFrame frame;
};

// The terrain height under (lon, lat) in degrees: 0 without a terrain or off the mesh.
double ground_height(const GroundTerrain* terrain, double lon, double lat);

// Writes `coordinates` with every position (an array whose first element is a number) as
// [x, y, z + h]: x and y copied as they were (y read as 0 when not a number), further elements
// dropped, z + h written null when not finite; a position of one element, and every value that
// is not an array, is copied unchanged. Walks with an explicit stack.
void stamp_z(json::Value coordinates, double z, const GroundTerrain* terrain, json::CompactStream& out);

// The same for a polygon of plain pairs: [[[x, y, z + h], ...], ...], exterior first.
void stamp_z_polygon(const wire::PolygonRings& polygon, double z, const GroundTerrain* terrain,
                     json::CompactStream& out);

}  // namespace om::ground
