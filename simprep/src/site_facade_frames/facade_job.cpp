/*
 * Answers one facade job from its prepared tile. facade_job_frames builds the job's active-id set
 * and, when identity or artifact is asked, selects the job's own layers. It then fills the asked
 * parts in the order identity, body, capture, artifact, and returns the first refusal in place of
 * the parts. encode_tile_artifact turns a job's layers into a shape-preserving frame and collects
 * the ids of its geometries group. The capture document is assembled from meshes_object. That
 * function writes each mesh as plain JSON through append_mesh_object and rewrites the whole object
 * in the JS dialect.
 */
#include "site_facade_frames/facade_job.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "flat_table/growth_safe_table.h"
#include "json/js_writer.h"
#include "json/json_reader.h"
#include "json/string_escape.h"
#include "site/tile_identity.h"
#include "site_artifacts/artifact_texts.h"
#include "site_artifacts/site_artifacts.h"
#include "site_artifacts/tile_body.h"

namespace om::facade_frames {
namespace {

// Stored texts were written by the site itself; their depth is whatever the host's document had.
constexpr json::ParseOptions kStoredText{.max_depth = 1u << 20};

// Member keys that a mesh object's capture rules replace or test for.
constexpr std::string_view kCoordinates = "coordinates";
constexpr std::string_view kIndices = "indices";
constexpr std::string_view kIndicesBin = "indices_bin";

// Builds a new view from the same five members. A job uses it to hold its own view of a tile mesh.
site::MeshView copy_view(const site::MeshView& v) {
  return site::MeshView{v.id, v.coordinates, v.indices, v.entry, v.cell};
}

// An absent group stays absent rather than becoming an empty one.
std::optional<std::vector<site::MeshView>> copy_group(const std::optional<std::vector<site::MeshView>>& g) {
  if (!g) return std::nullopt;
  std::vector<site::MeshView> out;
  out.reserve(g->size());
  for (const site::MeshView& v : *g) out.push_back(copy_view(v));
  return out;
}

void append_numbers(std::string& out, std::span<const double> values) {
  site::write_number_array(out, values);
}

// Writes the indices as comma-separated decimals, so an empty span gives "[]".
void append_indices(std::string& out, std::span<const std::uint32_t> indices) {
  out += '[';
  for (std::size_t i = 0; i < indices.size(); ++i) {
    if (i > 0) out += ',';
    out += std::to_string(indices[i]);
  }
  out += ']';
}

// One mesh's object as plain compact JSON, members in any order: the stored members with
// "coordinates" and "indices" set by the capture's rules. The caller writes the whole object
// again in the JS dialect, which orders every level.
Status<std::string> append_mesh_object(std::string& out, const site::MeshView& view,
                                       bool indices_bin_wins) {
  struct Stored {
    std::string_view key;
    std::string_view value;
  };
  std::vector<Stored> stored;
  std::optional<json::Document> doc;
  // Stored members come from the pre-split member list when the entry has one. Otherwise they come
  // from parsing `object_text`, and a text of exactly "{}" skips the parse. `doc` lives outside
  // the branch because the stored views point into it until the object is written.
  if (view.entry.members) {
    for (const terrain::JsonMember& m : *view.entry.members) stored.push_back({m.key, m.value.text});
  } else if (view.entry.object_text != "{}") {
    auto parsed = json::parse(view.entry.object_text, kStoredText);
    // An unreadable stored text fails the mesh; meshes_object then writes it again without its
    // stored members.
    if (!parsed) return fail(parsed.error().message());
    doc.emplace(std::move(parsed).value());
    if (doc->root().is_object()) {
      for (json::Member m : doc->root().members()) stored.push_back({m.key, m.value.raw()});
    }
  }
  const auto has = [&](std::string_view key) {
    return std::any_of(stored.begin(), stored.end(), [&](const Stored& s) { return s.key == key; });
  };
  // Stored "coordinates" are kept only when the view has neither coordinates nor indices. In every
  // other case the stored value is dropped and the view's coordinates are written, possibly as
  // "[]".
  const bool keep_coordinates = view.coordinates.empty() && !view.indices && has(kCoordinates);
  // The view's indices replace stored "indices", unless `indices_bin_wins` is set and a stored
  // "indices_bin" exists. In that case the view's indices are not written.
  const bool set_indices = view.indices && !(indices_bin_wins && has(kIndicesBin));

  out += '{';
  bool first = true;
  const auto key = [&](std::string_view k) {
    if (!first) out += ',';
    first = false;
    json::append_json_string(out, k);
    out += ':';
  };
  // Stored values are copied raw. The two keys being replaced are skipped so the object never
  // repeats a key.
  for (const Stored& s : stored) {
    if (s.key == kCoordinates && !keep_coordinates) continue;
    if (s.key == kIndices && set_indices) continue;
    key(s.key);
    out += s.value;
  }
  if (!keep_coordinates) {
    key(kCoordinates);
    append_numbers(out, view.coordinates);
  }
  if (set_indices) {
    key(kIndices);
    append_indices(out, *view.indices);
  }
  out += '}';
  return Ok{};
}

// `{"id":{...},...}` over the chosen meshes, written in the JS dialect.
template <class Pick>
std::string meshes_object(const std::vector<site::MeshView>* meshes, bool indices_bin_wins, Pick&& pick) {
  // With null `meshes` or no picked mesh, the result is the JS form of "{}".
  std::string plain = "{";
  bool first = true;
  if (meshes) {
    for (const site::MeshView& view : *meshes) {
      if (!pick(view)) continue;
      if (!first) plain += ',';
      first = false;
      json::append_json_string(plain, view.id);
      plain += ':';
      // A stored text that no longer reads cannot happen for a site built from its documents;
      // the mesh is then written with its stored members left out.
      const std::size_t mark = plain.size();
      if (!append_mesh_object(plain, view, indices_bin_wins)) {
        plain.resize(mark);
        // The retry keeps the id, coordinates and indices, with an empty entry and no cell.
        site::MeshView bare{view.id, view.coordinates, view.indices, site::MeshEntry{}, nullptr};
        (void)append_mesh_object(plain, bare, indices_bin_wins);
      }
    }
  }
  plain += '}';
  // The plain text is read back and written in the JS dialect. Key order in the output therefore
  // comes from that writer, not from the stored member order.
  auto doc = json::parse(plain, kStoredText);
  std::string out;
  json::write_js_json(doc.value().root(), out);
  return out;
}

// -0.0 to +0.0 in one group; a changed member leaves its shared cell.
void normalise_negative_zeros(std::optional<std::vector<site::MeshView>>& group) {
  // `v == 0.0` holds for both zeros, and signbit singles out -0.0.
  if (!group) return;
  for (site::MeshView& view : *group) {
    bool changed = false;
    for (double& v : view.coordinates) {
      if (v == 0.0 && std::signbit(v)) {
        v = 0.0;
        changed = true;
      }
    }
    // A changed view drops its shared hash cell, so it neither reuses the cell nor writes into it.
    if (changed) view.cell = nullptr;
  }
}

}  // namespace

site::SiteTileLayers select_job_geometry(const site::SiteTileLayers& tile, site::GroupTexts vegetation,
                                         site::GroupTexts ground_materials, const ActiveIdSet& active) {
  site::SiteTileLayers job;
  flat_table::Map<std::string_view, const site::MeshView*> others;
  // Context members are entered first. A non-target geometries member with the same id later
  // overwrites the entry, so the geometries member wins.
  if (tile.context) {
    for (const site::MeshView& v : *tile.context) others[v.id] = &v;
  }
  std::vector<site::MeshView> targets;
  if (tile.geometries) {
    for (const site::MeshView& v : *tile.geometries) {
      if (is_active(active, v.id)) {
        targets.push_back(copy_view(v));
      } else {
        others[v.id] = &v;
      }
    }
    // Set only when the tile has a geometries group. It is an empty vector when no member is
    // active.
    job.geometries = std::move(targets);
  }
  std::vector<const site::MeshView*> context;
  context.reserve(others.size());
  for (const auto& [id, view] : others) context.push_back(view);
  // The map's iteration order is not sorted, so context is sorted by id in UTF-16 order.
  std::sort(context.begin(), context.end(), [](const site::MeshView* a, const site::MeshView* b) {
    return json::utf16_less(a->id, b->id);
  });
  // The context group exists when the tile had one or when any geometries member was left out of
  // the targets; otherwise it stays absent.
  if (tile.context || !context.empty()) {
    std::vector<site::MeshView> group;
    group.reserve(context.size());
    for (const site::MeshView* v : context) group.push_back(copy_view(*v));
    job.context = std::move(group);
  }
  job.ground = copy_group(tile.ground);
  job.vegetation = std::move(vegetation);
  job.ground_materials = std::move(ground_materials);
  return job;
}

Result<TileArtifactFrame, std::string> encode_tile_artifact(site::SiteTileLayers layers,
                                                            std::string_view tile_id,
                                                            const artifacts::ArtifactLimits& limits) {
  // `layers` is the job's own value with copied coordinates, so rewriting zeros here leaves the
  // tile's views untouched.
  normalise_negative_zeros(layers.geometries);
  normalise_negative_zeros(layers.context);
  normalise_negative_zeros(layers.ground);
  if (auto s = artifacts::check_ground_cap(layers.ground); !s) {
    return fail(artifacts::tile_refusal(tile_id, s.error()));
  }
  // `true` asks for the shape-preserving body, as used by facade frames and scenes.
  auto body = artifacts::build_artifact_body(layers, true);
  if (!body) return fail(artifacts::tile_refusal(tile_id, body.error()));
  TileArtifactFrame out;
  // Target ids are taken from the body's geometries group in its order, which is the order of the
  // meshes in the frame.
  for (const artifacts::BodyMeshGroup& group : body.value().mesh_groups) {
    if (group.name != artifacts::kGeometriesGroup) continue;
    out.target_ids.reserve(group.meshes.size());
    for (const artifacts::BodyMesh& mesh : group.meshes) out.target_ids.emplace_back(mesh.id);
  }
  auto frame = artifacts::encode_body_frame(body.value(), limits, true);
  if (!frame) return fail(artifacts::tile_refusal(tile_id, frame.error()));
  out.frame = std::move(frame).value();
  return out;
}

std::string ground_geometry_text(const site::SiteTileLayers& layers) {
  if (!layers.ground) return "null";
  // The ground takes every mesh, and its stored "indices_bin" does not suppress the indices.
  return meshes_object(&*layers.ground, false, [](const site::MeshView&) { return true; });
}

std::string write_capture_document(const site::SiteTileLayers& layers, const ActiveIdSet& active,
                                   std::string_view ground_text, const CaptureAsked& capture) {
  // Only the job's active geometries are written, with indices_bin winning. The shared ground text
  // is inserted verbatim.
  std::string out = "{\"v\":1,\"geometries\":";
  out += meshes_object(layers.geometries ? &*layers.geometries : nullptr, true,
                       [&](const site::MeshView& v) { return is_active(active, v.id); });
  out += ",\"ground-geometry\":";
  out += ground_text;
  // Three cases: an outer nullopt leaves the member out, an inner nullopt writes null, and a text
  // is written as a JSON string.
  if (capture.terrain_alignment) {
    out += ",\"terrain-alignment\":";
    if (*capture.terrain_alignment) {
      json::append_json_string(out, **capture.terrain_alignment);
    } else {
      out += "null";
    }
  }
  out += '}';
  return out;
}

FacadeJobFrames facade_job_frames(const FacadeTileContext& tile,
                                  std::span<const std::string> active_ids,
                                  site::GroupTexts vegetation, site::GroupTexts ground_materials) {
  const FacadeFrameRequest& request = *tile.request;
  const ActiveIdSet active(active_ids.begin(), active_ids.end());
  std::optional<site::SiteTileLayers> job_layers;
  // `job_layers` is filled only here. The dereferences under identity and artifact below depend on
  // this same condition.
  if (request.identity || request.artifact) {
    job_layers = select_job_geometry(tile.layers, std::move(vegetation), std::move(ground_materials), active);
  }
  JobParts parts;
  if (request.identity) {
    JobIdentity& identity = parts.identity.emplace();
    identity.present = site::presence_mask(*job_layers);
    identity.target_hash = site::layer_group_hash(job_layers->geometries);
    identity.context_hash = site::layer_group_hash(job_layers->context);
  }
  // A tile-level body refusal replaces the whole answer, including any identity already computed.
  if (const auto* refused = std::get_if<std::string>(&tile.body)) return *refused;
  if (std::holds_alternative<BodyAsked>(tile.body)) {
    // One body is built, with the active set as member filter, and concatenated alone. This gives
    // the arena shape of a one-tile bodies range.
    std::vector<Result<site::TileBody, site::SiteArenaError>> bodies;
    bodies.push_back(site::build_tile_body(*tile.site, tile.tile, &active));
    auto arena = site::concat_tile_bodies(std::move(bodies));
    if (!arena) return arena.error().message();
    parts.body = std::move(arena).value();
  }
  if (request.capture) {
    // The capture reads the tile's layers and filters by the active set inside, so it does not
    // need `job_layers`.
    parts.capture = write_capture_document(tile.layers, active, *tile.ground_text, *request.capture);
  }
  if (request.artifact) {
    // This is the last use of `job_layers`, so it is moved into the encoder.
    auto artifact = encode_tile_artifact(std::move(*job_layers), tile.tile_id, *request.artifact);
    if (!artifact) return std::move(artifact).error();
    parts.artifact = std::move(artifact).value();
  }
  return parts;
}

}  // namespace om::facade_frames
