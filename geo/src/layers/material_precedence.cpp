#include "layers/material_precedence.h"

#include <vector>

#include "core/error_table.h"
#include "core/message.h"
#include "errors/tile_payload_error.h"
#include "json/json_reader.h"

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

// The White_Space code points, as UTF-8 sequences are decoded.
bool is_unicode_space(std::uint32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
         c == 0x205F || c == 0x3000;
}

// The code point starting at `i` and its length; a byte that starts no valid sequence reads as
// itself (never white space), so malformed text is kept, never stripped.
std::pair<std::uint32_t, std::size_t> decode_at(std::string_view s, std::size_t i) {
  const auto b0 = static_cast<unsigned char>(s[i]);
  if (b0 < 0x80) return {b0, 1};
  std::size_t len = b0 >= 0xF0 ? 4 : b0 >= 0xE0 ? 3 : b0 >= 0xC0 ? 2 : 1;
  if (len == 1 || i + len > s.size()) return {0xFFFFFFFF, 1};
  std::uint32_t c = b0 & (0x7F >> len);
  for (std::size_t k = 1; k < len; ++k) {
    const auto b = static_cast<unsigned char>(s[i + k]);
    if ((b & 0xC0) != 0x80) return {0xFFFFFFFF, 1};
    c = (c << 6) | (b & 0x3F);
  }
  return {c, len};
}

// Length of the white space run ending at `end` (one code point), or 0.
std::size_t space_before(std::string_view s, std::size_t end) {
  std::size_t start = end;
  // A sequence is at most four bytes: step back over continuation bytes.
  for (std::size_t k = 1; k <= 4 && k <= end; ++k) {
    start = end - k;
    if ((static_cast<unsigned char>(s[start]) & 0xC0) != 0x80) break;
  }
  const auto [c, len] = decode_at(s, start);
  return (start + len == end && is_unicode_space(c)) ? len : 0;
}

}  // namespace

std::uint32_t material_rank_index(std::string_view name) {
  for (std::uint32_t rank = 0; rank < kDefaultPrecedence.size(); ++rank) {
    if (kDefaultPrecedence[rank] && *kDefaultPrecedence[rank] == name) return rank;
  }
  return kUnknownMaterialRank;
}

std::string GroundLayersError::message() const {
  return format_message(row_text<kGroundRows>(kind_),
                        {std::string_view(a_), std::string_view(b_), std::string_view(c_)});
}

std::string normalised_layer_name(std::string_view key) {
  std::size_t begin = 0;
  while (begin < key.size()) {
    const auto [c, len] = decode_at(key, begin);
    if (!is_unicode_space(c)) break;
    begin += len;
  }
  std::size_t end = key.size();
  while (end > begin) {
    const std::size_t len = space_before(key, end);
    if (len == 0) break;
    end -= len;
  }
  std::string out(key.substr(begin, end - begin));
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
      if (accepted[rank]) {
        return fail(
            GroundLayersError(G::SameMaterial, std::string(*accepted[rank]), std::string(m.key), name));
      }
      accepted[rank] = m.key;
      continue;
    }
    if (is_uuid_shaped(name)) return fail(GroundLayersError(G::RegistryUuid, std::string(m.key)));
    return fail(GroundLayersError(G::UnknownMaterial, std::string(m.key)));
  }
  return Ok{};
}

}  // namespace om::layers
