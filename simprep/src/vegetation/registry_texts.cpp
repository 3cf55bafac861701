// The registries compiled into the module. Both texts are written by
// scripts/gen_vegetation_registries.py; edit the generator, never the texts.

#include "vegetation/vegetation_registry.h"

namespace om::vegetation {
namespace {

constexpr char kLegacyRegistry[] =
#include "vegetation/legacy_registry.json.inc"
    ;

constexpr char kArchetypeRegistry[] =
#include "vegetation/archetype_registry.json.inc"
    ;

}  // namespace

std::string_view legacy_registry_text() { return {kLegacyRegistry, sizeof kLegacyRegistry - 1}; }
std::string_view archetype_registry_text() {
  return {kArchetypeRegistry, sizeof kArchetypeRegistry - 1};
}

}  // namespace om::vegetation
