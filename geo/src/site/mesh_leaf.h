#pragma once
// The leaves of a tile's group hash: each mesh's entity digest in the tile's own frame, kept in
// the site's once-only cell so that identities, bodies and artifacts hash a mesh once per tile
// for the life of the site; and the roll-up of a group's leaves. Nothing here refuses: a mesh
// that cannot be hashed has no leaf, and a group with a missing leaf has no hash.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "hash/sha256.h"
#include "json/json_document.h"
#include "site/site_state.h"

namespace om::site {

// The digest of one mesh in the tile frame: none without indices, with an index past the
// vertices, or when the entity digest refuses the values.
std::optional<hash::Digest> mesh_digest(std::span<const double> coordinates,
                                        const std::vector<std::uint32_t>* indices);

// The leaf (64 lowercase hex) of a mesh, through its cell when the site keeps one. Every caller
// brings the same tile-frame values for a given cell, so whoever comes first fills it alike.
std::optional<std::string> mesh_leaf(std::span<const double> coordinates,
                                     const std::vector<std::uint32_t>* indices,
                                     const MeshHashCell* cell);

// The digest of a mesh carried as a JSON value (a terrain entry passed through verbatim).
std::optional<hash::Digest> json_mesh_digest(json::Value value);

// A group's hash: none for no leaves or any missing leaf, else the tile-level roll-up.
std::optional<std::string> compose_group_hash(std::span<const std::optional<std::string>> leaves);

// Orders entity indices by their ids in UTF-16 code-unit order, stably (equal ids keep their
// order): by insertion up to 20 entries, by a stable merge sort above.
void sort_mesh_ids(std::vector<std::uint64_t>& entities, const std::vector<std::string>& ids);

}  // namespace om::site
