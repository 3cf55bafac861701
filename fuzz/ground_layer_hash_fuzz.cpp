// The ground-layer hashes over arbitrary JSON. Input is "material\0json". The per-material leaf,
// the leaf list and the roll-up agree: the list succeeds exactly when the roll-up does, every
// leaf is a hash text, the roll-up is the tile roll-up of the list, and the leaf of one material
// read from its own object is the list's leaf when the document holds that material alone.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "fuzz_check.h"
#include "hash/content_hash.h"
#include "hash/ground_layer_hash.h"
#include "hash/sha256.h"
#include "json/json_reader.h"

using om::fuzz::require;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::size_t cut = input.find('\0');
  if (cut == std::string_view::npos) return 0;
  const std::string_view material = input.substr(0, cut);
  auto doc = om::json::parse(input.substr(cut + 1));
  if (!doc) return 0;
  const om::json::Value root = doc.value().root();

  const auto leaf = om::hash::entity_ground_layer_digest(material, root);
  if (leaf) {
    require(om::hash::is_hash_text(leaf.value()));
  } else {
    require(leaf.error().message().starts_with("not hashable: "));
  }

  const auto leaves = om::hash::ground_material_leaf_list(root);
  const auto layer = om::hash::ground_layer_hash(root);
  require(leaves.ok() == layer.ok());
  if (!leaves) {
    require(leaves.error().message() == layer.error().message());
    return 0;
  }
  for (const std::string& h : leaves.value()) require(om::hash::is_hash_text(h));
  const auto rolled = om::hash::compose_hashes(leaves.value(), om::hash::ComposeLevel::Tile);
  require(rolled.ok() && rolled.value() == layer.value());

  // {"<material>": <root>} holds one material: its only leaf is the leaf of root under that name.
  if (material.find_first_of("\"\\") == std::string_view::npos &&
      material.find_first_of(std::string_view("\0\x01\x02\x03\x04\x05\x06\x07\x08\t\n\x0b\x0c\r\x0e\x0f"
                                              "\x10\x11\x12\x13\x14\x15\x16\x17\x18\x19\x1a\x1b\x1c\x1d\x1e\x1f", 32)) ==
          std::string_view::npos) {
    std::string one = "{\"";
    one += material;
    one += "\":";
    one += input.substr(cut + 1);
    one += "}";
    auto wrapped = om::json::parse(one);
    if (wrapped) {
      const auto single = om::hash::ground_material_leaf_list(wrapped.value().root());
      if (leaf.ok() && single.ok()) require(single.value().size() == 1 && single.value()[0] == leaf.value());
    }
  }
  return 0;
}
