// Wrappers of the schedule hash and its companions.

#include <cstdint>
#include <optional>
#include <utility>

#include "boundary/function.h"
#include "boundary/results.h"
#include "functions.h"
#include "registry/config_group_hash.h"
#include "registry/config_hash_v2.h"
#include "registry/request_defaults.h"

namespace om::py {

OM_FUNCTION(config_hash_v2, "(model, control_json, group_hashes_json)") {
  const Text model = args.get<Text>(0);
  const Text control = args.get<Text>(1);
  const Text group_hashes = args.get<Text>(2);
  auto hash = without_gil(
      [&] { return registry::config_hash_v2(model.text, control.text, group_hashes.text); });
  return to_str(unwrap(std::move(hash)));
}

OM_FUNCTION(config_group_hash, "(model, name, group_json)") {
  const Text model = args.get<Text>(0);
  const Text name = args.get<Text>(1);
  const Text group = args.get<Text>(2);
  auto hash =
      without_gil([&] { return registry::config_group_hash(model.text, name.text, group.text); });
  return to_str(unwrap(std::move(hash)));
}

OM_FUNCTION(energy_balance_year, "(year, now_year, rows)") {
  const auto year = args.get<std::optional<std::int32_t>>(0);
  const auto now_year = args.get<std::int32_t>(1);
  const auto rows = args.get<std::uint64_t>(2);
  return to_int(registry::energy_balance_year(year, now_year, rows));
}

OM_FUNCTION(terrain_handle_hash_applies, "(model)") {
  const Text model = args.get<Text>(0);
  return to_bool(registry::terrain_handle_hash_applies(model.text));
}

OM_FUNCTION(resolve_terrain_alignment, "(model, alignment_set, has_terrain, has_scene)") {
  const Text model = args.get<Text>(0);
  const auto alignment = registry::resolve_terrain_alignment(
      model.text, args.get<bool>(1), args.get<bool>(2), args.get<bool>(3));
  return alignment ? to_str(*alignment) : none();
}

}  // namespace om::py
