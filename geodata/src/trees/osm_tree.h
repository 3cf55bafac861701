#pragma once
// One OpenStreetMap tree feature rewritten as the one tree shape: id "node/<osm id>", the
// geometry as it came, and height and crown estimates with the rule that produced them. Tags are
// read from the HSTORE `other_tags` text first, then from the properties, which override them.
// Never fails and never drops a feature.

#include "json/compact_writer.h"
#include "json/json_document.h"

namespace om::trees {

// Writes the tree feature of `feature` (any value) as the next value of `w`.
void normalize_osm_tree(json::Value feature, json::CompactStream& w);

}  // namespace om::trees
