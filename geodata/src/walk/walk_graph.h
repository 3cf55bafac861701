#pragma once
// The pedestrian walk graph of an area: a node for every connector that ends a walkable piece of
// road, an edge for every piece of a walkable segment between consecutive connector references,
// with its length and travel time in the local metre frame at the caller's origin. Every cut is
// kept (parallel edges too); the output never depends on hash order: the connector lookup and
// the pair set are only queried and counted, nodes keep their first appearance.

#include <string>
#include <string_view>

#include "core/result.h"
#include "json/json_document.h"
#include "walk/walk_graph_error.h"

namespace om::walk {

// The graph document written compactly into `out`: "nodes", "edges", "metadata".
Status<WalkGraphError> build_walk_graph(json::Value segments, json::Value connectors,
                                        double origin_lon, double origin_lat,
                                        double walk_speed_kph, std::string& out);

// The whole call on the two documents' texts: the segments parsed first, then the connectors;
// a syntax error is the reader's message with its position.
Result<std::string, std::string> walk_graph_build(std::string_view segments,
                                                  std::string_view connectors, double origin_lon,
                                                  double origin_lat, double walk_speed_kph);

}  // namespace om::walk
