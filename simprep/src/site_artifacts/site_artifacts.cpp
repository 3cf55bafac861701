/*
 * Builds each tile's geometry artifact (its layers read, the ground triangle cap checked, the body
 * built, the frame encoded and packaged) and gathers a tile range's results into columns. Tiles
 * are computed independently, each result into its own slot, in parallel only when the range has
 * two tiles or more. The slots are then walked in tile order, so the lowest failing tile's refusal
 * is returned and the running archive size is checked as it grows. Placing the archives is a
 * separate second call that copies them into caller memory and frees each one.
 */
#include "site_artifacts/site_artifacts.h"

#include <cstring>

#include "payload/payload_helpers.h"
#include "site/tile_identity.h"
#include "site_artifacts/artifact_package.h"
#include "site_artifacts/artifact_texts.h"
#include "site_artifacts/tile_body.h"

namespace om::artifacts {

Status<std::string> check_ground_cap(const std::optional<std::vector<site::MeshView>>& ground) {
  if (!ground) return Ok{};
  std::uint64_t triangles = 0;
  for (const site::MeshView& mesh : *ground) {
    if (!mesh.indices) continue;
    // On overflow the sum saturates at the largest value, so it stays above the cap instead of
    // wrapping to a small total.
    if (__builtin_add_overflow(triangles, mesh.indices->size() / 3, &triangles)) {
      triangles = UINT64_MAX;
    }
  }
  if (triangles <= payload::kTerrainTriangleCap) return Ok{};
  return fail(artifact_text(ArtifactTextKind::GroundCap, {}, {}, triangles,
                            payload::kTerrainTriangleCap));
}

Result<TileArtifact, std::string> tile_artifact(const site::SiteState& state, std::uint64_t tile,
                                                const ArtifactLimits& limits) {
  auto read = site::site_tile_layers(state, tile, site::LayerSelection::All);
  if (!read) return fail(std::move(read).error());
  site::SiteTileLayers& layers = read.value();
  const std::string_view tile_id = state.assignment.tiles[tile].tile_id;
  // Every refusal of a tile is wrapped with its tile id.
  if (auto s = check_ground_cap(layers.ground); !s) return fail(tile_refusal(tile_id, s.error()));

  TileArtifact out;
  out.present = site::presence_mask(layers);
  out.geometries_hash = site::layer_group_hash(layers.geometries);
  out.context_hash = site::layer_group_hash(layers.context);

  // Tiles are always built and encoded with the shape-preserving mode off.
  auto body = build_artifact_body(layers, false);
  if (!body) return fail(tile_refusal(tile_id, body.error()));
  auto frame = encode_body_frame(body.value(), limits, false);
  if (!frame) return fail(tile_refusal(tile_id, frame.error()));
  auto artifact = package_artifact(frame.value());
  if (!artifact) return fail(tile_refusal(tile_id, artifact.error().message()));
  out.artifact = std::move(artifact).value();
  return out;
}

Result<SiteArtifacts, std::string> site_artifacts_range(const site::SiteState& state,
                                                        std::uint64_t start, std::uint64_t end,
                                                        const ArtifactLimits& limits,
                                                        bool include_facts,
                                                        ExecutionPolicy policy,
                                                        std::uint64_t max_bytes) {
  auto range = site::check_tile_range(start, end, state.assignment.tile_count());
  if (!range) return fail(std::move(range).error());
  const std::size_t n = static_cast<std::size_t>(end - start);
  // Each task writes only its own slot, so no state is shared between tiles.
  std::vector<std::optional<Result<TileArtifact, std::string>>> results(n);
  parallel_for(n > 1 ? policy : ExecutionPolicy::Sequential, n,
               [&](std::size_t i) { results[i].emplace(tile_artifact(state, start + i, limits)); });

  SiteArtifacts out;
  out.offsets.reserve(n + 1);
  out.offsets.push_back(0);
  for (auto& result : results) {
    // The first refusal in tile order is returned, even when a later tile finished first.
    if (!*result) return fail(std::move(*result).error());
    TileArtifact& tile = result->value();
    GeometryArtifact& artifact = tile.artifact;
    out.present.push_back(tile.present);
    out.mesh_group_hashes.push_back(std::move(tile.geometries_hash));
    out.mesh_group_hashes.push_back(std::move(tile.context_hash));
    out.size += artifact.archive.size();
    // The size is checked after adding and before the offset is stored, so with a limit at or
    // below 0xFFFFFFFF every offset fits in 32 bits. For example, archives of 3 GiB and then 2 GiB
    // reach 5 GiB at the second tile and are refused there.
    if (out.size > max_bytes) return fail(artifact_text(ArtifactTextKind::ArtifactsTooLarge));
    // Offsets hold each archive's end, so tile k spans offsets[k] to offsets[k+1].
    out.offsets.push_back(static_cast<std::uint32_t>(out.size));
    out.artifact_digests.push_back(std::move(artifact.artifact_digest));
    out.content_digests.push_back(std::move(artifact.content_digest));
    out.encodings.push_back(std::move(artifact.encoding));
    if (include_facts) {
      out.frame_byte_lengths.push_back(artifact.frame_byte_length);
      out.metadata_byte_lengths.push_back(artifact.metadata_byte_length);
      out.mesh_counts.push_back(artifact.mesh_count);
      out.instance_counts.push_back(artifact.instance_count);
    }
    // The archive is moved out last, after its size has been read.
    out.archives.push_back(std::move(artifact.archive));
  }
  return out;
}

void place_site_archives(SiteArtifacts& artifacts, std::span<std::uint8_t> out) {
  std::size_t at = 0;
  for (ByteBuffer& archive : artifacts.archives) {
    // Empty archives are skipped, so memcpy is never called with an empty buffer's pointer.
    if (!archive.empty()) std::memcpy(out.data() + at, archive.data(), archive.size());
    at += archive.size();
    ByteBuffer().swap(archive);  // each copied archive is freed at once, keeping the peak low
  }
}

}  // namespace om::artifacts
