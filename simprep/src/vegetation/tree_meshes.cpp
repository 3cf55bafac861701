#include "vegetation/tree_meshes.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>

#include "flat_table/growth_safe_table.h"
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

namespace {

// A template's coordinate values, each distinct (axis, bits) pair once. The same template value on
// the same axis places to the same double, so a tree formats only these and copies every
// coordinate's text from them: templates repeat values heavily (a ring's height, mirrored
// offsets), and the shortest-digit text is most of a tree's cost.
struct ValuePattern {
  std::size_t template_index = 0;
  std::vector<double> rows;         // (x, y, z) rows of the distinct values, short axes padded
  std::vector<std::uint32_t> used;  // the entries of `rows` written, in first-use order
  std::vector<std::uint32_t> uses;  // how many coordinates each used entry writes
  std::vector<std::uint32_t> slot;  // per coordinate: its entry in `used`
  std::string head;                 // {"mesh_id":…,"coordinates":[
  std::string tail;                 // ],"indices":[…]
};

ValuePattern value_pattern(const MeshContext& context, std::size_t template_index) {
  const VegetationTemplate& t = context.templates[template_index];
  ValuePattern p;
  p.template_index = template_index;
  const std::span<const double> c = t.coordinates;
  std::array<std::vector<double>, 3> distinct;
  std::array<flat_table::Map<std::uint64_t, std::uint32_t>, 3> entry_of;
  p.slot.resize(c.size());
  for (std::size_t j = 0; j < c.size(); ++j) {
    const std::size_t axis = j % 3;
    const auto [at, added] = entry_of[axis].try_emplace(std::bit_cast<std::uint64_t>(c[j]),
                                                        static_cast<std::uint32_t>(p.used.size()));
    if (added) {
      p.used.push_back(static_cast<std::uint32_t>(distinct[axis].size() * 3 + axis));
      p.uses.push_back(0);
      distinct[axis].push_back(c[j]);
    }
    p.slot[j] = at->second;
    ++p.uses[at->second];
  }
  const std::size_t rows = std::max({distinct[0].size(), distinct[1].size(), distinct[2].size()});
  p.rows.assign(rows * 3, 0.0);
  for (std::size_t axis = 0; axis < 3; ++axis) {
    for (std::size_t r = 0; r < distinct[axis].size(); ++r) p.rows[r * 3 + axis] = distinct[axis][r];
  }
  p.head = "{\"mesh_id\":";
  text::append_i64(p.head, t.mesh_id);
  p.head += ",\"coordinates\":[";
  p.tail = "],\"indices\":";
  p.tail += context.checked[template_index].indices_json;
  return p;
}

constexpr std::string_view kTransmissivityKey = ",\"transmissivity\":";

// Copies n <= 32 bytes with a few fixed-size moves: a coordinate's text is short, and a call
// through memcpy for each of them costs more than the copy.
inline void copy_short(char* to, const char* from, std::size_t n) {
  if (n >= 16) {
    std::memcpy(to, from, 16);
    std::memcpy(to + n - 16, from + n - 16, 16);
  } else if (n >= 8) {
    std::memcpy(to, from, 8);
    std::memcpy(to + n - 8, from + n - 8, 8);
  } else if (n >= 4) {
    std::memcpy(to, from, 4);
    std::memcpy(to + n - 4, from + n - 4, 4);
  } else {
    for (std::size_t i = 0; i < n; ++i) to[i] = from[i];
  }
}

// The trees of one chunk, formatted: per tree the text of each used value with its comma (its
// length in `lengths`), then its transmissivity text when it has one.
struct ChunkText {
  std::string values;
  std::vector<std::uint8_t> lengths;
  std::vector<std::size_t> transmissivity;  // per tree: its text's length, or npos
  std::uint64_t size = 0;                   // the bytes the chunk writes
};

constexpr std::size_t kChunkTrees = 256;
// The longest compact text of a double ("-2.2250738585072014e-308") and its comma.
constexpr std::size_t kLongestValueText = 25;

}  // namespace

struct MeshListText::State {
  ExecutionPolicy run = ExecutionPolicy::Sequential;
  std::size_t trees = 0;
  std::vector<std::uint32_t> template_of;  // per tree: its entry in `patterns`
  std::vector<ValuePattern> patterns;
  std::vector<ChunkText> chunks;
  std::vector<std::uint64_t> offsets;  // per chunk: where its text starts
  std::uint64_t size = 2;

  void format_chunk(std::size_t c, std::span<const json::Value> features,
                    const MeshContext& context);
  void write_chunk(std::size_t c, char* out) const;
};

MeshListText::MeshListText(std::unique_ptr<State> state) : state_(std::move(state)) {}
MeshListText::MeshListText(MeshListText&&) noexcept = default;
MeshListText& MeshListText::operator=(MeshListText&&) noexcept = default;
MeshListText::~MeshListText() = default;

std::size_t MeshListText::size() const { return static_cast<std::size_t>(state_->size); }

void MeshListText::State::format_chunk(std::size_t c, std::span<const json::Value> features,
                                       const MeshContext& context) {
  ChunkText& out = chunks[c];
  const std::size_t begin = c * kChunkTrees, end = std::min(trees, begin + kChunkTrees);
  std::size_t reserve = 0;
  for (std::size_t i = begin; i < end; ++i) reserve += patterns[template_of[i]].used.size();
  out.values.reserve(reserve * kLongestValueText);
  out.lengths.reserve(reserve);
  out.transmissivity.reserve(end - begin);
  std::vector<double> placed;
  for (std::size_t i = begin; i < end; ++i) {
    const ValuePattern& p = patterns[template_of[i]];
    const Placed s = place_tree(features[i], context.templates[p.template_index], context);
    placed.resize(p.rows.size());
    place_template(p.rows, s.scale_xy, s.scale_z, s.tx, s.ty, placed.data());
    std::uint64_t bytes = (i != 0) + p.head.size() + p.tail.size() + 1;
    for (std::size_t k = 0; k < p.used.size(); ++k) {
      const std::size_t before = out.values.size();
      json::append_compact_double(out.values, placed[p.used[k]], text::FloatLayout::Compact);
      out.values += ',';
      const std::size_t length = out.values.size() - before;
      out.lengths.push_back(static_cast<std::uint8_t>(length));
      bytes += std::uint64_t{length} * p.uses[k];
    }
    // The last coordinate's comma gives way to the tail's bracket.
    if (!p.slot.empty()) --bytes;
    if (const auto t = transmissivity_of(features[i])) {
      const std::size_t before = out.values.size();
      json::write_compact(*t, out.values, text::FloatLayout::Compact);
      out.transmissivity.push_back(out.values.size() - before);
      bytes += kTransmissivityKey.size() + (out.values.size() - before);
    } else {
      out.transmissivity.push_back(std::string::npos);
    }
    out.size += bytes;
  }
}

void MeshListText::State::write_chunk(std::size_t c, char* out) const {
  const ChunkText& chunk = chunks[c];
  char* w = out + offsets[c];
  const char* values = chunk.values.data();
  const std::uint8_t* lengths = chunk.lengths.data();
  std::vector<const char*> text_of;
  const std::size_t begin = c * kChunkTrees, end = std::min(trees, begin + kChunkTrees);
  for (std::size_t i = begin; i < end; ++i) {
    const ValuePattern& p = patterns[template_of[i]];
    if (i != 0) *w++ = ',';
    std::memcpy(w, p.head.data(), p.head.size());
    w += p.head.size();
    text_of.resize(p.used.size());
    for (std::size_t k = 0; k < p.used.size(); ++k) {
      text_of[k] = values;
      values += lengths[k];
    }
    for (const std::uint32_t k : p.slot) {
      copy_short(w, text_of[k], lengths[k]);
      w += lengths[k];
    }
    lengths += p.used.size();
    if (!p.slot.empty()) --w;
    std::memcpy(w, p.tail.data(), p.tail.size());
    w += p.tail.size();
    if (const std::size_t t = chunk.transmissivity[i - begin]; t != std::string::npos) {
      std::memcpy(w, kTransmissivityKey.data(), kTransmissivityKey.size());
      w += kTransmissivityKey.size();
      std::memcpy(w, values, t);
      w += t;
      values += t;
    }
    *w++ = '}';
  }
}

void MeshListText::write(char* out) const {
  const State& s = *state_;
  out[0] = '[';
  parallel_for(s.run, s.chunks.size(), [&](std::size_t c) { s.write_chunk(c, out); });
  out[s.size - 1] = ']';
}

Result<MeshListText, std::string> points_to_meshes_text(std::string_view features_json,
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
  auto state = std::make_unique<MeshListText::State>();
  state->run = n >= kParallelTreesFrom ? policy : ExecutionPolicy::Sequential;
  state->trees = n;

  // Every tree is judged, a chunk of trees at a time; the lowest refused one speaks for the call.
  struct Verdict {
    std::optional<VegetationError> refusal;
    std::uint64_t values = 0;
  };
  std::vector<std::uint32_t>& template_of = state->template_of;
  template_of.resize(n);
  std::vector<Verdict> verdicts((n + kChunkTrees - 1) / kChunkTrees);
  parallel_for(state->run, verdicts.size(), [&](std::size_t c) {
    Verdict& v = verdicts[c];
    for (std::size_t i = c * kChunkTrees, end = std::min(n, i + kChunkTrees); i < end; ++i) {
      auto which = context.resolve(trees[i]);
      if (!which) {
        v.refusal = std::move(which).error();
        return;
      }
      template_of[i] = static_cast<std::uint32_t>(which.value());
      v.values += tree_values(context.templates[which.value()]);
    }
  });
  std::uint64_t values = 0;
  for (const Verdict& v : verdicts) {
    if (v.refusal) return fail(v.refusal->message());
    values += v.values;
  }
  // Each value writes at least two bytes; refuse before anything is placed.
  if (values > kMaxVegetationTextBytes / 2) return fail(VegetationError::too_large().message());

  // The templates the trees use, each read once into its pattern; each tree now names its pattern.
  std::vector<std::uint32_t> pattern_of(context.templates.size(), UINT32_MAX);
  for (std::uint32_t& k : template_of) {
    if (pattern_of[k] == UINT32_MAX) {
      pattern_of[k] = static_cast<std::uint32_t>(state->patterns.size());
      state->patterns.push_back(value_pattern(context, k));
    }
    k = pattern_of[k];
  }

  // Each chunk is formatted into its own slot; the exact size of the list follows.
  state->chunks.resize((n + kChunkTrees - 1) / kChunkTrees);
  parallel_for(state->run, state->chunks.size(), [&](std::size_t c) {
    state->format_chunk(c, trees, context);
  });
  state->offsets.resize(state->chunks.size());
  std::uint64_t at = 1;
  for (std::size_t c = 0; c < state->chunks.size(); ++c) {
    state->offsets[c] = at;
    at += state->chunks[c].size;
  }
  state->size = at + 1;
  if (state->size > kMaxVegetationTextBytes) return fail(VegetationError::too_large().message());
  return MeshListText(std::move(state));
}

Result<std::string, std::string> points_to_meshes_entry(std::string_view features_json,
                                                        double reference_lon,
                                                        double reference_lat,
                                                        std::string_view registry_json,
                                                        ExecutionPolicy policy) {
  auto list = points_to_meshes_text(features_json, reference_lon, reference_lat, registry_json,
                                    policy);
  if (!list) return fail(std::move(list).error());
  std::string out(list.value().size(), '\0');
  list.value().write(out.data());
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
