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

// All three texts are converted while the lock is held. Only the kernel hash runs inside
// without_gil. unwrap is applied after without_gil has returned, so a refusal becomes the host's
// exception outside the released section.
OM_FUNCTION_DOC(config_hash_v2, "(model, control_json, group_hashes_json)",
                "Schedule hash of one request: lowercase hex sha256.\n"
                "\n"
                "`control_json` is the pre-tile request body as JSON text, wire keys, with no\n"
                "geometry groups. `group_hashes_json` is `{key: hash}` for the groups the request\n"
                "holds. The kernel picks the fields from the field registry, hashes an unset\n"
                "field as its server default and refuses a key the registry does not list for\n"
                "`model`. Raises ValueError on any refusal. Runs with the GIL released.") {
  const Text model = args.get<Text>("model");
  const Text control = args.get<Text>("control_json");
  const Text group_hashes = args.get<Text>("group_hashes_json");
  // The lambda captures by reference. model, control and group_hashes are locals of this function,
  // so they outlive the call it makes.
  auto hash = without_gil(
      [&] { return registry::config_hash_v2(model.text, control.text, group_hashes.text); });
  return to_str(unwrap(std::move(hash)));
}

OM_FUNCTION_DOC(config_group_hash, "(model, name, group_json)",
                "Hash of one geometry group for `config_hash_v2`'s `group_hashes`: the registry\n"
                "rule when the kernel has one, else the document hash. A malformed group raises\n"
                "ValueError. GIL released.") {
  const Text model = args.get<Text>("model");
  const Text name = args.get<Text>("name");
  const Text group = args.get<Text>("group_json");
  // Same pattern as config_hash_v2: the name selects the group's rule in the kernel, and the
  // result is unwrapped only once the lock is back.
  auto hash =
      without_gil([&] { return registry::config_group_hash(model.text, name.text, group.text); });
  return to_str(unwrap(std::move(hash)));
}

// Pure arithmetic with no lock released. The decision itself belongs to
// registry::energy_balance_year; this wrapper only converts its three arguments and the returned
// year.
OM_FUNCTION_DOC(energy_balance_year, "(year, now_year, rows)",
                "The year the server uses for an energy-balance request. `year` None:\n"
                "`now_year`, or the year before in a leap year with 8760 rows.") {
  // A host None arrives as an empty optional. That empty value is the case the kernel replaces
  // with a year derived from now_year and rows.
  const auto year = args.get<std::optional<std::int32_t>>("year");
  const auto now_year = args.get<std::int32_t>("now_year");
  const auto rows = args.get<std::uint64_t>("rows");
  return to_int(registry::energy_balance_year(year, now_year, rows));
}

OM_FUNCTION_DOC(terrain_handle_hash_applies, "(model)",
                "True when a host may take a terrain group hash from its `SiteTerrain` handle\n"
                "for `model` (false for the interior models, which hash every group as a\n"
                "document).") {
  const Text model = args.get<Text>("model");
  // Only the model text decides the answer, and it is returned as a host bool.
  return to_bool(registry::terrain_handle_hash_applies(model.text));
}

OM_FUNCTION_DOC(resolve_terrain_alignment, "(model, alignment_set, has_terrain, has_scene)",
                "The default `terrain-alignment` for a request with a supplied scene on terrain:\n"
                "`\"as-is\"`, or None when the SDK leaves the request as built.") {
  const Text model = args.get<Text>("model");
  const bool alignment_set = args.get<bool>("alignment_set");
  const bool has_terrain = args.get<bool>("has_terrain");
  const bool has_scene = args.get<bool>("has_scene");
  // The kernel answers with an optional word.
  const auto alignment =
      registry::resolve_terrain_alignment(model.text, alignment_set, has_terrain, has_scene);
  // An empty answer becomes None, so the host sees either the alignment str or None.
  return alignment ? to_str(*alignment) : none();
}

}  // namespace om::py
