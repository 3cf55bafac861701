/*
 * Checks a ground-materials document before a job uses it. The text must parse as a JSON object,
 * and each key, after trimming and ASCII lower-casing, must name one of the five ranked materials,
 * at most once. Keys are checked in document order, and the first bad key ends the check. Each
 * refusal is a kind plus up to three texts, put into words through that kind's row in kGroundRows.
 */
#include "layers/material_precedence.h"

#include <vector>

#include "core/error_table.h"
#include "core/message.h"
#include "errors/tile_payload_error.h"
#include "json/json_reader.h"
#include "text/white_space.h"

namespace om::layers {
namespace {

using G = GroundLayersErrorKind;

// Filled from {first text, second text, third text}: the reader message or key, then the
// later key and the material where the row shows them.
constexpr ErrorRow<G> kGroundRows[] = {
    {G::NotJson, "ground_materials is not valid JSON: {0}"},
    {G::NotObject, "ground_materials must be a JSON object of {material_name: FeatureCollection}"},
    {G::EmptyName, "ground_materials contains an empty layer name"},
    {G::SameMaterial, "ground_materials layers `{0}` and `{1}` are the same material `{2}`"},
    {G::RegistryUuid,
     "ground_materials keys must be material names, not registry UUIDs. Key `{0}` looks like a "
     "registry id. Re-key each layer by its `features[].properties.material` value (asphalt, "
     "concrete, soil, vegetation, water), and join the features that resolve to the same name."},
    {G::UnknownMaterial,
     "ground_materials layer `{0}` is not a material the simulation knows. Accepted names are: "
     "asphalt, concrete, soil, vegetation, water. An unknown name reaches the model as an unknown "
     "material and produces a wrong thermal result."},
};

}  // namespace

// A linear scan over the six slots. The empty slot at rank 1 never matches, so rank 1 is also the
// answer for every miss: "soil" gives 4, but "Soil" gives 1, since the bytes must match exactly.
std::uint32_t material_rank_index(std::string_view name) {
  for (std::uint32_t rank = 0; rank < kDefaultPrecedence.size(); ++rank) {
    if (kDefaultPrecedence[rank] && *kDefaultPrecedence[rank] == name) return rank;
  }
  return kUnknownMaterialRank;
}

// The kind picks its row, and a_, b_ and c_ fill its {0}, {1} and {2} in that order.
std::string GroundLayersError::message() const {
  return format_message(row_text<kGroundRows>(kind_),
                        {std::string_view(a_), std::string_view(b_), std::string_view(c_)});
}

// Trimming comes before lowering, so a key of a space, Water and a tab becomes water; bytes
// outside A to Z are left as they are.
std::string normalised_layer_name(std::string_view key) {
  std::string out(text::trim_white_space(key));
  for (char& ch : out) {
    if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
  }
  return out;
}

Status<GroundLayersError> validate_ground_layers(std::string_view document) {
  auto doc = json::parse(document);
  if (!doc.ok()) return fail(GroundLayersError(G::NotJson, doc.error().message()));
  const json::Value root = doc.value().root();
  if (!root.is_object()) return fail(GroundLayersError(G::NotObject));
  // The accepted key of each material, by rank.
  std::array<std::optional<std::string_view>, 6> accepted{};
  for (const json::Member m : root.members()) {
    const std::string name = normalised_layer_name(m.key);
    if (name.empty()) return fail(GroundLayersError(G::EmptyName));
    const std::uint32_t rank = material_rank_index(name);
    if (rank != kUnknownMaterialRank) {
      // Rank 1 is never stored here, because unknown names return below before reaching this
      // point. The refusal names the earlier key and the later key as written, then the normalised
      // name they share.
      if (accepted[rank]) {
        return fail(
            GroundLayersError(G::SameMaterial, std::string(*accepted[rank]), std::string(m.key), name));
      }
      accepted[rank] = m.key;
      continue;
    }
    // The UUID test runs only after the name has missed all five materials. Both refusals quote
    // the key as written, not as normalised.
    if (is_uuid_shaped(name)) return fail(GroundLayersError(G::RegistryUuid, std::string(m.key)));
    return fail(GroundLayersError(G::UnknownMaterial, std::string(m.key)));
  }
  return Ok{};
}

}  // namespace om::layers
