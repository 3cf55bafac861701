// Tree features, registries and instance documents from outside. Byte 0 picks the road (bit 0:
// the bytes before the first NUL are features, else an instances document) and whether the
// registry is the compiled composite (bit 1) or the bytes after the NUL. A refusal is a non-empty
// text; placed meshes are the same on one thread and on the pool, and a JSON list of one element
// per feature; instances made from features expand with their own stamp to exactly as many
// distinct ids as they carry, or are refused only by a template check.

#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <string_view>

#include "core/parallel.h"
#include "fuzz_check.h"
#include "json/json_reader.h"
#include "json/json_record.h"
#include "vegetation/tree_meshes.h"
#include "vegetation/vegetation_instances.h"
#include "vegetation/vegetation_registry.h"

using om::fuzz::require;
namespace veg = om::vegetation;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const std::string_view body(reinterpret_cast<const char*>(data + 1), size - 1);
  const std::size_t nul = body.find('\0');
  const std::string_view first = body.substr(0, nul);
  const std::string_view rest = nul == std::string_view::npos ? std::string_view{} : body.substr(nul + 1);
  const std::string_view registry =
      (data[0] & 2) ? std::string_view(veg::baked_registry_document()) : rest;

  if (data[0] & 1) {
    auto serial = veg::points_to_meshes_entry(first, 13.0, 52.0, registry,
                                              om::ExecutionPolicy::Sequential);
    auto pooled = veg::points_to_meshes_entry(first, 13.0, 52.0, registry,
                                              om::ExecutionPolicy::Parallel);
    require(serial.ok() == pooled.ok());
    if (!serial) {
      require(!serial.error().empty() && serial.error() == pooled.error());
    } else {
      require(serial.value() == pooled.value());
      auto list = om::json::parse(serial.value());
      auto features = om::json::parse(first);
      require(list.ok() && features.ok() &&
              list.value().root().size() == features.value().root().size());
    }
    auto made = veg::instances_from_points_entry(first, 13.0, 52.0, registry, "v");
    if (!made) {
      require(!made.error().empty());
      return 0;
    }
    auto expanded = veg::expand_instances_entry(made.value(), registry, "v");
    if (!expanded) {
      require(expanded.error().rfind("corrupt instances payload: template", 0) == 0 ||
              expanded.error() == "vegetation meshes exceed 4 GiB of JSON text");
      return 0;
    }
    auto record = om::json::read_typed<veg::VegetationInstances>(made.value());
    require(record.ok());
    std::set<std::string> ids;
    for (const auto& g : record.value().groups) ids.insert(g.ids.begin(), g.ids.end());
    auto doc = om::json::parse(expanded.value());
    require(doc.ok() && doc.value().root().is_object() &&
            doc.value().root().size() == ids.size());
    return 0;
  }
  auto expanded = veg::expand_instances_entry(first, registry, "v");
  if (!expanded) {
    require(!expanded.error().empty());
    return 0;
  }
  require(om::json::parse(expanded.value()).ok());
  return 0;
}
