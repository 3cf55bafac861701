#pragma once
// The body document a host hands in, read into a `GeometryBody`: the three mesh groups in their
// fixed order whatever the document's, "vegetation" split into meshes and tree Point features,
// "ground-materials" as given, compact vegetation instances (base64 f64 values narrowed to f32)
// and sensor points with optional normals. Other keys are ignored. With
// `preserve_body_shape` a null group is read as absent, "vegetation-instances" may leave out its
// groups, mesh coordinates may hold true and false, and a "vegetation" that yields no mesh still
// gives an empty mesh group. The first refusal ends the reading.
//
// The body refers to `body`'s document, which must outlive it.

#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "json/json_document.h"
#include "site_artifacts/geometry_body.h"

namespace om::artifacts {

// `body` is an object (the caller refuses any other document).
Result<GeometryBody, std::string> read_artifact_body(json::Value body, bool preserve_body_shape);

// An array of [x, y, z] number triples, flat; `name` names the value in refusals.
Result<std::vector<double>, std::string> read_point_triples(std::string_view name,
                                                            json::Value value);

}  // namespace om::artifacts
