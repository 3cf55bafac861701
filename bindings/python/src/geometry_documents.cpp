// Wrappers of the geometry-document constants the host queries and of the document view.

#include "binary_geometry/geometry_groups.h"
#include "binary_geometry/geometry_view.h"
#include "boundary/function.h"
#include "boundary/results.h"
#include "functions.h"

namespace om::py {

Ref geometry_group_dict(const GeometryGroup& g) {
  Ref d = new_dict();
  dict_set(d.get(), group_keys::kName, to_str(g.name));
  dict_set(d.get(), group_keys::kShape, to_str(g.shape_word()));
  dict_set(d.get(), group_keys::kPerId, to_bool(g.per_id));
  dict_set(d.get(), group_keys::kHashed, to_str(g.hash_word()));
  dict_set(d.get(), group_keys::kReferenceable, to_bool(g.referenceable));
  return d;
}

OM_FUNCTION_NOARGS(geometry_groups) { return to_list(GEOMETRY_GROUPS, geometry_group_dict); }

OM_FUNCTION_NOARGS(binary_geometry_fields) {
  return to_list(BINARY_GEOMETRY_FIELDS, [](std::string_view f) { return to_str(f); });
}

OM_FUNCTION_NOARGS(geometry_schema_version) {
  return to_int(std::uint64_t{GEOMETRY_SCHEMA_VERSION});
}

OM_FUNCTION_NOARGS(max_sensors_per_job) { return to_int(std::uint64_t{MAX_SENSORS_PER_JOB}); }

// The lock stays held: the view serves tests and diagnostics, and the frame is read in place.
OM_FUNCTION_DOC(geometry_document_json, "(frame)",
                "Shows a geometry frame (schema 1 or 2) as JSON text, after the full document "
                "check; for tests and diagnostics.") {
  const Bytes frame = args.get<Bytes>("frame");
  return to_str(unwrap(om::geometry_document_json(frame.span())));
}

}  // namespace om::py
