#pragma once
// Reading a vegetation registry document into its usable templates, and the registries compiled
// into the module.
//
// A registry is a bare model map, or a wrapper whose `clientModels` object is the map. Each
// member names a model; an entry is usable when it has `height` and `crownDiameter` numbers
// above zero and a `mesh` object with an integer `mesh_id` (signed 64-bit), a `coordinates` array
// of numbers and an `indices` array. Unusable entries are skipped without a message.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "json/json_document.h"
#include "vegetation/vegetation_error.h"

namespace om::vegetation {

// One usable entry. `id` and `indices` borrow the registry document.
struct VegetationTemplate {
  std::string_view id;
  std::vector<double> coordinates;
  json::Value indices;  // kept unchecked: read_template_mesh judges it when a tree uses it
  double height;
  double crown_diameter;
  std::int64_t mesh_id;
  bool archetype;  // the entry has an `archetype` member, whatever its value
};

// The templates in model-map order (the first is the default model), or EmptyRegistry.
Result<std::vector<VegetationTemplate>, VegetationError> read_vegetation_registry(
    json::Value document);

// The compiled registries: the legacy species map (indented by one space) and the archetype
// wrapper (indented by two), both written by scripts/gen_vegetation_registries.py.
std::string_view legacy_registry_text();
std::string_view archetype_registry_text();

inline constexpr std::string_view kLegacyRegistryVersion = "1.2.0";
inline constexpr std::string_view kCompositeRegistryVersion = "1.3.0";

// The composite document: `version` "1.3.0", then `clientModels` holding the archetype models and
// then the legacy ones, as compact JSON. Built once per process; a fault in the compiled data is
// an internal fault (thrown), never a refusal.
const std::string& baked_registry_document();

}  // namespace om::vegetation
