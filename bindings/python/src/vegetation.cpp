// Wrappers of the vegetation functions: the compiled registries and archetypes, tree points to
// placed meshes (lock released for the kernel), and compact instances (lock held throughout).

#include <cstdint>
#include <memory>
#include <string>

#include "boundary/errors.h"
#include "boundary/function.h"
#include "boundary/results.h"
#include "functions.h"
#include "vegetation/archetypes.h"
#include "vegetation/tree_meshes.h"
#include "vegetation/vegetation_instances.h"
#include "vegetation/vegetation_registry.h"

namespace om::py {

OM_FUNCTION_NOARGS(vegetation_dimension_keys,
                   "The property keys read as tree height, then as crown diameter, as a JSON list.") {
  return to_str(vegetation::vegetation_dimension_keys_json());
}

OM_FUNCTION_DOC(vegetation_points_to_meshes,
                "(features_json, reference_lon, reference_lat, registry_json)",
                "Tree features (a JSON list) to placed template meshes in the local metre frame at\n"
                "the reference point; a compact JSON list of mesh objects, one per feature.") {
  const double lon = args.get<double>("reference_lon");
  const double lat = args.get<double>("reference_lat");
  const Document features = args.get<Document>("features_json");
  const Document registry = args.get<Document>("registry_json");
  // The host's text can only be made from a finished block (no text object is built in place
  // here), so the list is laid out once into a block of its exact size and copied from it. The
  // block is not advised onto huge pages: it is written once and dropped at once, and on a host
  // that compacts memory for advised blocks its faults cost more than the small pages' did.
  std::unique_ptr<char[]> block;
  auto meshes = without_gil([&] {
    auto list = vegetation::points_to_meshes_text(features.text, lon, lat, registry.text);
    if (list) {
      block.reset(new char[list.value().size()]);
      list.value().write(block.get());
    }
    return list;
  });
  const std::size_t size = unwrap(std::move(meshes)).size();
  return to_str({block.get(), size});
}

OM_FUNCTION_DOC(vegetation_points_to_meshes_bytes,
                "(features_json, reference_lon, reference_lat, registry_json)",
                "vegetation_points_to_meshes, returned as UTF-8 bytes.") {
  const double lon = args.get<double>("reference_lon");
  const double lat = args.get<double>("reference_lat");
  const Document features = args.get<Document>("features_json");
  const Document registry = args.get<Document>("registry_json");
  // The bytes object is made at the list's exact size and is itself the block the list is laid
  // out into.
  auto meshes = without_gil([&] {
    return vegetation::points_to_meshes_text(features.text, lon, lat, registry.text);
  });
  const vegetation::MeshListText list = unwrap(std::move(meshes));
  FreshBytes out = fresh_bytes(list.size());
  without_gil([&] { list.write(reinterpret_cast<char*>(out.data.data())); });
  return std::move(out.object);
}

OM_FUNCTION_DOC(instances_from_points,
                "(features_json, reference_lon, reference_lat, registry_json, registry_version)",
                "Tree features to compact VegetationInstances JSON: one group per template, per\n"
                "tree an id and base64 records (scale_xy, scale_z, tx, ty), stamped with\n"
                "registry_version.") {
  const Text features = args.get<Text>("features_json");
  const double lon = args.get<double>("reference_lon");
  const double lat = args.get<double>("reference_lat");
  const Text registry = args.get<Text>("registry_json");
  const Text version = args.get<Text>("registry_version");
  return to_str(unwrap(vegetation::instances_from_points_entry(features.text, lon, lat,
                                                               registry.text, version.text)));
}

OM_FUNCTION_DOC(expand_instances, "(instances_json, registry_json, expected_registry_version)",
                "VegetationInstances JSON back to one mesh object per tree, keyed by tree id;\n"
                "refused when its registry-version is not expected_registry_version.") {
  const Text instances = args.get<Text>("instances_json");
  const Text registry = args.get<Text>("registry_json");
  const Text version = args.get<Text>("expected_registry_version");
  return to_str(
      unwrap(vegetation::expand_instances_entry(instances.text, registry.text, version.text)));
}

OM_FUNCTION_NOARGS(archetype_meshes,
                   "The four archetype tree templates as compact JSON, keyed by registry id.") {
  return to_str(vegetation::archetype_meshes_json());
}

OM_FUNCTION_NOARGS(vegetation_registry, "The compiled legacy vegetation registry text.") {
  return to_str(vegetation::legacy_registry_text());
}

OM_FUNCTION_NOARGS(vegetation_registry_version, "The version of the compiled legacy registry.") {
  return to_str(vegetation::kLegacyRegistryVersion);
}

OM_FUNCTION_NOARGS(vegetation_registry_document,
                   "The composite registry: the four archetypes, then the legacy species.") {
  return to_str(vegetation::baked_registry_document());
}

}  // namespace om::py
