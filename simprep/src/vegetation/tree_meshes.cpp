#include "vegetation/tree_meshes.h"

#include <algorithm>
#include <cmath>

#include "json/compact_writer.h"
#include "json/json_reader.h"
#include "json/json_record.h"
#include "json/string_escape.h"
#include "text/number_text.h"
#include "vegetation/tree_placement.h"

namespace om::vegetation {
namespace {

void append_indices(std::string& out, std::span<const std::uint32_t> triangles) {
  out += '[';
  for (std::size_t i = 0; i < triangles.size(); ++i) {
    if (i != 0) out += ',';
    text::append_u64(out, triangles[i]);
  }
  out += ']';
}

// Lower bound of the text one tree writes: every value is at least a digit and a separator.
std::uint64_t tree_values(const VegetationTemplate& t) {
  return t.coordinates.size() + t.indices.size();
}

struct TreeSlot {
  std::size_t template_index = 0;
  std::optional<VegetationError> refusal;
};

}  // namespace

MeshContext::MeshContext(std::span<const VegetationTemplate> t, double lon, double lat)
    : templates(t), reference_lon(lon), reference_lat(lat), cos_ref(reference_cosine(lat)) {
  index.reserve(t.size());
  checked.resize(t.size());
  for (std::size_t i = 0; i < t.size(); ++i) index.try_emplace(t[i].id, i);
  // Every template is checked once per call; a refusal only matters to the trees that use it.
  for (std::size_t i = 0; i < t.size(); ++i) {
    auto triangles = read_template_mesh(t[i]);
    Checked& c = checked[i];
    if (!triangles) {
      c.refusal = std::move(triangles).error();
      continue;
    }
    append_indices(c.indices_json, triangles.value());
    c.triangles = std::make_shared<const std::vector<std::uint32_t>>(std::move(triangles).value());
  }
}

Result<std::size_t, VegetationError> MeshContext::resolve(json::Value feature) const {
  auto model = feature_model(feature_properties(feature), templates.front().id);
  if (!model) return fail(std::move(model).error());
  const auto found = index.find(model.value());
  if (found == index.end()) {
    return fail(VegetationError::model_not_found(std::string(model.value())));
  }
  const Checked& c = checked[found->second];
  if (c.refusal) return fail(*c.refusal);
  return found->second;
}

namespace {

struct Placed {
  double scale_xy, scale_z, tx, ty;
};

Placed place_tree(json::Value feature, const VegetationTemplate& t, const MeshContext& context) {
  const TreeDimensions d = tree_dimensions(feature_properties(feature), t);
  const frames::Metres p =
      tree_position(feature, context.reference_lon, context.reference_lat, context.cos_ref);
  return {d.crown_diameter / t.crown_diameter, d.height / t.height, p.x, p.y};
}

std::optional<json::Value> transmissivity_of(json::Value feature) {
  const auto props = feature_properties(feature);
  if (!props) return std::nullopt;
  return props->find("transmissivity");
}

}  // namespace

Result<TreeMesh, VegetationError> mesh_tree_point(json::Value feature, const MeshContext& context) {
  auto which = context.resolve(feature);
  if (!which) return fail(std::move(which).error());
  const VegetationTemplate& t = context.templates[which.value()];
  const Placed s = place_tree(feature, t, context);
  TreeMesh mesh;
  mesh.positions.resize(t.coordinates.size());
  place_template(t.coordinates, s.scale_xy, s.scale_z, s.tx, s.ty, mesh.positions.data());
  mesh.triangles = context.checked[which.value()].triangles;
  mesh.transmissivity = transmissivity_of(feature);
  mesh.mesh_id = t.mesh_id;
  return mesh;
}

void write_vegetation_mesh(std::string& out, std::int64_t mesh_id,
                           std::span<const double> positions, std::string_view indices_json,
                           const std::optional<json::Value>& transmissivity) {
  out += "{\"mesh_id\":";
  text::append_i64(out, mesh_id);
  out += ",\"coordinates\":[";
  for (std::size_t i = 0; i < positions.size(); ++i) {
    if (i != 0) out += ',';
    json::append_compact_double(out, positions[i], text::FloatLayout::Compact);
  }
  out += "],\"indices\":";
  out += indices_json;
  if (transmissivity) {
    out += ",\"transmissivity\":";
    json::write_compact(*transmissivity, out, text::FloatLayout::Compact);
  }
  out += '}';
}

void write_vegetation_mesh(std::string& out, const TreeMesh& mesh) {
  std::string indices;
  if (mesh.triangles) append_indices(indices, *mesh.triangles);
  else indices = "[]";
  write_vegetation_mesh(out, mesh.mesh_id, mesh.positions, indices, mesh.transmissivity);
}

Result<json::Document, std::string> read_feature_list(std::string_view features_json) {
  auto doc = json::parse(features_json);
  if (doc && doc.value().root().is_array()) return std::move(doc).value();
  // The typed read words a top level that is no list as the host's reader would ("invalid type:
  // map, expected a sequence"), at the place it stops.
  if (auto shape = json::read_typed<std::vector<json::Skip>>(features_json); !shape) {
    return fail(shape.error().message());
  }
  return fail(doc.error().message());
}

Result<json::Document, std::string> read_registry_value(std::string_view registry_json) {
  auto doc = json::parse(registry_json);
  if (!doc) return fail(doc.error().message());
  return std::move(doc).value();
}

Result<std::string, std::string> points_to_meshes_entry(std::string_view features_json,
                                                        double reference_lon,
                                                        double reference_lat,
                                                        std::string_view registry_json,
                                                        ExecutionPolicy policy) {
  auto features = read_feature_list(features_json);
  if (!features) return fail(std::move(features).error());
  auto registry = read_registry_value(registry_json);
  if (!registry) return fail(std::move(registry).error());
  auto templates = read_vegetation_registry(registry.value().root());
  if (!templates) return fail(templates.error().message());

  const MeshContext context(templates.value(), reference_lon, reference_lat);

  std::vector<json::Value> trees;
  const json::Value list = features.value().root();
  trees.reserve(list.size());
  for (const json::Value f : list.elements()) trees.push_back(f);
  const std::size_t n = trees.size();
  const ExecutionPolicy run = n >= kParallelTreesFrom ? policy : ExecutionPolicy::Sequential;

  // Every tree is judged; the lowest refused one speaks for the call.
  std::vector<TreeSlot> slots(n);
  parallel_for(run, n, [&](std::size_t i) {
    auto which = context.resolve(trees[i]);
    if (which) {
      slots[i].template_index = which.value();
    } else {
      slots[i].refusal = std::move(which).error();
    }
  }, 256);
  std::uint64_t values = 0;
  for (const TreeSlot& s : slots) {
    if (s.refusal) return fail(s.refusal->message());
    values += tree_values(context.templates[s.template_index]);
  }
  // Each value writes at least two bytes; refuse before anything is placed.
  if (values > kMaxVegetationTextBytes / 2) return fail(VegetationError::too_large().message());

  // Trees are written in chunks, each into its own text, then joined in input order.
  constexpr std::size_t kChunk = 256;
  const std::size_t chunks = (n + kChunk - 1) / kChunk;
  std::vector<std::string> texts(chunks);
  parallel_for(run, chunks, [&](std::size_t c) {
    std::string& out = texts[c];
    std::vector<double> placed;
    const std::size_t end = std::min(n, (c + 1) * kChunk);
    for (std::size_t i = c * kChunk; i < end; ++i) {
      const std::size_t k = slots[i].template_index;
      const VegetationTemplate& t = context.templates[k];
      const Placed s = place_tree(trees[i], t, context);
      placed.resize(t.coordinates.size());
      place_template(t.coordinates, s.scale_xy, s.scale_z, s.tx, s.ty, placed.data());
      if (i != 0) out += ',';
      write_vegetation_mesh(out, t.mesh_id, placed, context.checked[k].indices_json,
                            transmissivity_of(trees[i]));
    }
  });
  std::uint64_t total = 2;
  for (const std::string& t : texts) total += t.size();
  if (total > kMaxVegetationTextBytes) return fail(VegetationError::too_large().message());
  std::string out;
  out.reserve(total);
  out += '[';
  for (std::string& t : texts) {
    out += t;
    std::string().swap(t);
  }
  out += ']';
  return out;
}

std::string vegetation_dimension_keys_json() {
  std::string out = "[";
  bool first = true;
  for (const auto& keys : {std::span<const std::string_view>(kHeightKeys),
                           std::span<const std::string_view>(kCrownKeys)}) {
    for (const std::string_view k : keys) {
      if (!first) out += ',';
      first = false;
      json::append_json_string(out, k);
    }
  }
  out += ']';
  return out;
}

}  // namespace om::vegetation
