/*
 * Turns a layers document, or the layers merged from tiles, into one compact JSON object holding a
 * cleaned FeatureCollection for each layer. The text entry points parse the input into layer lists
 * whose features are borrowed values. clean_v3 then builds the area square, refuses the land-cover
 * name, adds the default layer if it is absent, sorts by material rank and gives each layer a
 * rising height. Each layer is cleaned as its own job into its own string, possibly in parallel:
 * it is clipped, then written with the layer's full key set and height-stamped geometry. The
 * strings are joined in sorted order. The cover-area helpers decide which default-layer features
 * lie at height 0.
 */
#include "ground_clean/ground_clean.h"

#include <algorithm>
#include <cmath>
#include <optional>

#include "core/parallel.h"
#include "flat_table/growth_safe_table.h"
#include "ground_clean/ground_backdrop.h"
#include "json/compact_writer.h"
#include "json/json_from_value.h"
#include "json/json_reader.h"
#include "json/json_rules.h"
#include "layers/material_precedence.h"
#include "text/number_text.h"

namespace om::ground {
namespace {

// Properties objects with more members than this are indexed once instead of scanned per key.
constexpr std::uint32_t kIndexPropertiesFrom = 16;

// The Polygon rule on GeoJSON rings: the first ring's area less the sum of the others, floored at
// 0. For example, an exterior of 10 with holes of 3 and 9 gives max(-2, 0) = 0. A non-array or an
// empty array gives 0.
double polygon_rule(json::Value rings) {
  if (!rings.is_array() || rings.size() == 0) return 0.0;
  auto it = rings.elements().begin();
  const double exterior = ring_area_json(*it);
  double holes = 0.0;
  for (++it; it != rings.elements().end(); ++it) holes += ring_area_json(*it);
  return std::max(exterior - holes, 0.0);
}

// The shoelace of plain pairs in the order ring_area_json reads them.
double ring_area(const wire::Ring& ring) {
  // Sums only consecutive pairs and adds no closing edge, so the result is the full shoelace only
  // when the last vertex repeats the first. For example, (0,0),(1,0),(1,1),(0,1),(0,0) sums to
  // 0+1+1+0 = 2, giving 1.
  if (ring.size() < 2) return 0.0;
  double s = 0.0;
  for (std::size_t i = 0; i + 1 < ring.size(); ++i) {
    s += ring[i][0] * ring[i + 1][1];
    s -= ring[i + 1][0] * ring[i][1];
  }
  return std::abs(s) / 2.0;
}

// The same rule as the JSON overload, applied to already-read rings.
double polygon_rule(const polygon::Polygon& p) {
  const double exterior = ring_area(p.exterior);
  double holes = 0.0;
  for (const wire::Ring& hole : p.interiors) holes += ring_area(hole);
  return std::max(exterior - holes, 0.0);
}

// The signed area of a closed ring with every vertex taken relative to its first.
double relative_signed_area(const wire::Ring& ring) {
  // Open rings and rings of fewer than three vertices give 0. Subtracting the first vertex keeps
  // each product at the ring's own scale rather than at the scale of the absolute coordinates. The
  // sign is kept, so callers take its absolute value.
  if (ring.size() < 3 || ring.front() != ring.back()) return 0.0;
  const double x0 = ring[0][0], y0 = ring[0][1];
  double s = 0.0;
  for (std::size_t i = 0; i + 1 < ring.size(); ++i) {
    s += (ring[i][0] - x0) * (ring[i + 1][1] - y0) - (ring[i + 1][0] - x0) * (ring[i][1] - y0);
  }
  return s / 2.0;
}

// The members merged one by one; nothing when the boolean operation faults.
std::optional<double> union_area(std::span<const polygon::Polygon> members) {
  // Folds the members into a running union, starting from an empty set. Any failing step returns
  // nothing so that the caller can fall back. Each resulting polygon then counts its exterior less
  // its holes, by absolute value.
  std::vector<polygon::Polygon> acc;
  for (const polygon::Polygon& p : members) {
    auto merged = polygon::clip_polygons(acc, p, polygon::BooleanOp::Union);
    if (!merged.ok()) return std::nullopt;
    acc = std::move(merged).value();
  }
  double area = 0.0;
  for (const polygon::Polygon& p : acc) {
    double holes = 0.0;
    for (const wire::Ring& hole : p.interiors) holes += std::abs(relative_signed_area(hole));
    area += std::abs(std::abs(relative_signed_area(p.exterior)) - holes);
  }
  return area;
}

// A missing or non-string type counts as not polygonal.
bool is_polygonal(json::Value geometry) {
  const std::optional<json::Value> type = geometry.find("type");
  return type && type->is_string() &&
         (type->as_string() == "Polygon" || type->as_string() == "MultiPolygon");
}

// A feature's properties under the layer's keys, null where the feature lacks one.
class PropertyLookup {
 public:
  // Clears the previous feature's state first, so that a feature without an object `properties`
  // finds nothing rather than the last feature's values. Objects of 16 or more members are indexed
  // once, so each of the layer's keys costs a table lookup instead of a scan. emplace keeps the
  // first of any duplicate keys.
  void reset(json::Value element) {
    properties_.reset();
    index_.clear();
    const std::optional<json::Value> p = element.find("properties");
    if (!p || !p->is_object()) return;
    properties_ = p;
    if (p->size() >= kIndexPropertiesFrom) {
      for (const json::Member m : p->members()) index_.emplace(m.key, m.value);
    }
  }
  std::optional<json::Value> find(std::string_view key) const {
    if (!properties_) return std::nullopt;
    // An empty index means the object was small enough to scan, since a large object always fills
    // the index.
    if (index_.empty()) return properties_->find(key);
    const auto it = index_.find(key);
    if (it == index_.end()) return std::nullopt;
    return it->second;
  }

 private:
  // Unset when the current feature has no object `properties`.
  std::optional<json::Value> properties_;
  flat_table::Map<std::string_view, json::Value> index_;
};

// Writes one Feature. The id is the feature's index as decimal text, so index 7 gives "7".
// Properties follow the layer's full key list, with null for missing keys, so every feature of a
// layer carries the same keys. The geometry is either rebuilt from the cut pieces or copied member
// by member, with its coordinates stamped at height z. `lookup` and `id` are buffers reused across
// the layer's features.
void write_feature(const ClippedFeature& f, const ClippedLayer& layer, double z,
                   const GroundTerrain* terrain, PropertyLookup& lookup, std::string& id,
                   json::CompactStream& out) {
  out.begin_object();
  out.key("id");
  // append_u64 appends, so the previous feature's id must be cleared first.
  id.clear();
  text::append_u64(id, f.index);
  out.string(id);
  out.key("type");
  out.string("Feature");
  out.key("properties");
  out.begin_object();
  lookup.reset(f.element);
  for (const std::string_view key : layer.keys) {
    out.key(key);
    if (const std::optional<json::Value> v = lookup.find(key)) {
      out.value(*v);
    } else {
      out.null();
    }
  }
  out.end_object();
  out.key("geometry");
  out.begin_object();
  if (f.cut) {
    out.key("type");
    // A single piece is written as a Polygon and several as a MultiPolygon.
    if (f.pieces.size() == 1) {
      out.string("Polygon");
      out.key("coordinates");
      stamp_z_polygon(f.pieces.front(), z, terrain, out);
    } else {
      out.string("MultiPolygon");
      out.key("coordinates");
      out.begin_array();
      for (const polygon::Polygon& piece : f.pieces) stamp_z_polygon(piece, z, terrain, out);
      out.end_array();
    }
  } else {
    // A whole feature keeps its geometry members in input order; only `coordinates` is rewritten
    // with heights.
    for (const json::Member m : f.geometry.members()) {
      out.key(m.key);
      if (m.key == "coordinates") {
        stamp_z(m.value, z, terrain, out);
      } else {
        out.value(m.value);
      }
    }
  }
  out.end_object();
  out.end_object();
}

// {"type": "FeatureCollection", "features": [...]}, the features written by `features`.
template <class Features>
void write_feature_collection(json::CompactStream& out, Features&& features) {
  // `features` runs between the array brackets and must write its features through the same
  // stream.
  out.begin_object();
  out.key("type");
  out.string("FeatureCollection");
  out.key("features");
  out.begin_array();
  features();
  out.end_array();
  out.end_object();
}

// One layer's cleaning task; `layer` points either into the caller's list or at clean_v3's
// appended default.
struct LayerJob {
  const layers::LayerFeatures* layer;
  bool is_default;
  double z;  // k times z_step
};

// When `refusal` is set, `text` is not used.
struct LayerOutput {
  std::optional<GroundCleanError> refusal;
  std::string text;  // "name":{"type":"FeatureCollection","features":[...]}
};

// A clipping refusal is returned as is, with no text. Otherwise the text begins with the quoted
// layer name as a key and has no surrounding braces, so clean_v3 can join the parts into one
// object. The default layer gets its backdrop before its features.
LayerOutput clean_layer(const LayerJob& job, const AoiBox& box, const GroundTerrain* terrain) {
  LayerOutput result;
  auto clipped = clip_layer_features(job.layer->name, job.layer->features, box);
  if (!clipped.ok()) {
    result.refusal = std::move(clipped).error();
    return result;
  }
  const ClippedLayer& layer = clipped.value();
  const double square = (box.north - box.south) * (box.east - box.west);
  // A reversed box (north below south, or east below west) gives a negative square, and an
  // infinite box a non-finite one; both turn measuring off.
  const bool measure = job.is_default && square > 0.0 && std::isfinite(square);
  json::CompactStream out(result.text, text::FloatLayout::Canonical);
  out.key(job.layer->name);
  write_feature_collection(out, [&] {
    if (job.is_default) write_backdrop(box, terrain, out);
    PropertyLookup lookup;
    std::string id;
    for (const ClippedFeature& f : layer.features) {
      // Cut features are always polygons; whole features of any other geometry type are dropped
      // here.
      if (!f.cut && !is_polygonal(f.geometry)) continue;
      double z = job.z;
      if (measure) {
        const double cover = f.cut ? feature_cover_area(f.pieces) : feature_cover_area(f.geometry);
        // For example, a square of 0.01 by 0.01 has an area of 1e-4, and a feature covering
        // 0.99e-4 reaches 0.98e-4, so it lies at 0.
        if (cover >= kFullCoverShare * square) z = 0.0;
      }
      write_feature(f, layer, z, terrain, lookup, id, out);
    }
  });
  return result;
}

// The layer list with its default layer, each as a pointer into `layers` or to `appended`.
std::vector<const layers::LayerFeatures*> processing_list(std::span<const layers::LayerFeatures> layers,
                                                          const layers::LayerFeatures& appended) {
  // `appended` is added only when no input layer carries its name. Input layers with the same name
  // as one another are all kept. The returned pointers are valid only while `layers` and
  // `appended` live.
  std::vector<const layers::LayerFeatures*> list;
  list.reserve(layers.size() + 1);
  bool has_default = false;
  for (const layers::LayerFeatures& l : layers) {
    list.push_back(&l);
    has_default = has_default || l.name == appended.name;
  }
  if (!has_default) list.push_back(&appended);
  return list;
}

// A layers document: one JSON object; the reader's message and position otherwise.
Result<json::Document, GroundCleanError> read_layers_document(std::string_view text) {
  // A parse failure and a root that is not an object both become NotJson refusals, carrying the
  // reader's own message.
  auto doc = json::parse(text);
  if (!doc.ok()) return fail(GroundCleanError::not_json(doc.error().message()));
  const json::Value root = doc.value().root();
  if (!root.is_object()) {
    return fail(GroundCleanError::not_json(json::root_type_error(root, text, json::kExpectMap).message()));
  }
  return std::move(doc).value();
}

}  // namespace

// A non-object document gives no layers. Every member becomes a layer, even one with no
// `features`, so it still appears in the output as an empty collection.
std::vector<layers::LayerFeatures> layers_of_document(json::Value document) {
  std::vector<layers::LayerFeatures> out;
  if (!document.is_object()) return out;
  out.reserve(document.size());
  for (const json::Member m : document.members()) {
    layers::LayerFeatures layer{m.key, {}};
    if (m.value.is_object()) {
      const std::optional<json::Value> features = m.value.find("features");
      if (features && features->is_array()) {
        layer.features.reserve(features->size());
        for (const json::Value f : features->elements()) layer.features.push_back(f);
      }
    }
    out.push_back(std::move(layer));
  }
  return out;
}

// stable_sort keeps same-named layers in their input order. Names of equal rank compare bytewise,
// so "ab" comes after "a".
void sort_layers(std::vector<const layers::LayerFeatures*>& list) {
  std::stable_sort(list.begin(), list.end(), [](const layers::LayerFeatures* a, const layers::LayerFeatures* b) {
    const std::uint32_t ra = layers::material_rank_index(a->name);
    const std::uint32_t rb = layers::material_rank_index(b->name);
    if (ra != rb) return ra < rb;
    return a->name < b->name;  // byte order; a prefix comes first
  });
}

// Each consecutive pair of positions adds px*y - x*py. A single malformed position anywhere makes
// the whole ring 0. Elements after the second, such as a height, are ignored.
double ring_area_json(json::Value ring) {
  if (!ring.is_array() || ring.size() < 2) return 0.0;
  double s = 0.0;
  bool first = true;
  double px = 0.0, py = 0.0;
  for (const json::Value position : ring.elements()) {
    if (!position.is_array() || position.size() < 2) return 0.0;
    auto it = position.elements().begin();
    const json::Value xv = *it;
    const json::Value yv = *++it;
    if (!xv.is_number() || !yv.is_number()) return 0.0;
    const double x = xv.to_f64(), y = yv.to_f64();
    if (!first) {
      s += px * y;
      s -= x * py;
    }
    first = false;
    px = x;
    py = y;
  }
  return std::abs(s) / 2.0;
}

// A Polygon uses the Polygon rule. A MultiPolygon skips unreadable members, measures a single
// readable member by itself, and unions several. If the union fails, it takes the largest
// Polygon-rule area over every element of `coordinates`, readable or not.
double feature_cover_area(json::Value geometry) {
  if (!geometry.is_object()) return 0.0;
  const std::optional<json::Value> type = geometry.find("type");
  const std::optional<json::Value> coordinates = geometry.find("coordinates");
  if (!type || !type->is_string() || !coordinates || !coordinates->is_array()) return 0.0;
  if (type->as_string() == "Polygon") return polygon_rule(*coordinates);
  if (type->as_string() != "MultiPolygon") return 0.0;
  std::vector<polygon::Polygon> members;
  // The last readable member, which is the only one when exactly one member reads.
  std::optional<json::Value> only;
  for (const json::Value member : coordinates->elements()) {
    auto rings = wire::rings_from_json(member);
    if (!rings) continue;
    members.push_back(std::move(*rings));
    only = member;
  }
  if (members.empty()) return 0.0;
  // A single readable member is measured itself, wherever it stands.
  if (members.size() == 1) return polygon_rule(*only);
  if (const std::optional<double> area = union_area(members)) return *area;
  double largest = 0.0;
  for (const json::Value member : coordinates->elements()) largest = std::max(largest, polygon_rule(member));
  return largest;
}

// The same choices as the JSON overload, applied to cut pieces.
double feature_cover_area(std::span<const polygon::Polygon> pieces) {
  if (pieces.empty()) return 0.0;
  if (pieces.size() == 1) return polygon_rule(pieces.front());
  if (const std::optional<double> area = union_area(pieces)) return *area;
  double largest = 0.0;
  for (const polygon::Polygon& p : pieces) largest = std::max(largest, polygon_rule(p));
  return largest;
}

// The view in `default_layer` is stored as given, so its text must outlive the options. Without
// it, the struct's default name stays.
CleanOptions clean_options(double latitude, double longitude, double distance,
                           std::optional<std::string_view> default_layer, std::optional<double> z_step) {
  CleanOptions options;
  options.latitude = latitude;
  options.longitude = longitude;
  options.distance = distance;
  if (default_layer) options.default_layer = *default_layer;
  options.z_step = z_step.value_or(kDefaultZStep);
  return options;
}

// The square is checked first, so a bad square is refused before any land-cover layer. Layers are
// named land cover either in the input or as the default.
Result<std::string, GroundCleanError> clean_v3(std::span<const layers::LayerFeatures> layers,
                                               const CleanOptions& options) {
  auto square = area_square(options.latitude, options.longitude, options.distance);
  if (!square.ok()) return fail(std::move(square).error());
  const AoiBox box = square.value();
  for (const layers::LayerFeatures& l : layers) {
    if (l.name == kLandCoverLayer) return fail(GroundCleanError::land_cover(l.name));
  }
  if (options.default_layer == kLandCoverLayer) return fail(GroundCleanError::land_cover(options.default_layer));

  std::uint64_t total = 0;
  for (const layers::LayerFeatures& l : layers) total += l.features.size();
  // The empty default layer lives until the return, which the pointers into it need while the jobs
  // run.
  const layers::LayerFeatures appended{options.default_layer, {}};
  std::vector<const layers::LayerFeatures*> list = processing_list(layers, appended);
  sort_layers(list);

  std::vector<LayerJob> jobs;
  jobs.reserve(list.size());
  // The first layer in sorted order gets z_step and the k-th gets k*z_step. A layer is the default
  // whenever its name matches, so duplicates of that name all get the backdrop.
  for (std::size_t k = 0; k < list.size(); ++k) {
    jobs.push_back({list[k], list[k]->name == options.default_layer,
                    static_cast<double>(k + 1) * options.z_step});
  }
  std::vector<LayerOutput> outputs(jobs.size());
  // At 512 features or more across all layers, one task runs per layer.
  const ExecutionPolicy policy = total >= kCleanParallelFrom ? ExecutionPolicy::Parallel : ExecutionPolicy::Sequential;
  // Each task writes only its own slot, so the output order is the sorted order whatever the
  // policy.
  parallel_for(policy, jobs.size(), [&](std::size_t i) { outputs[i] = clean_layer(jobs[i], box, options.terrain); });

  // Two braces plus each part and one comma per part, which is at least the joined length.
  std::size_t size = 2;
  for (LayerOutput& o : outputs) {
    // Every layer has already run; the first refusal in sorted order is the one returned.
    if (o.refusal) return fail(std::move(*o.refusal));
    size += o.text.size() + 1;
  }
  std::string out;
  out.reserve(size);
  out += '{';
  for (std::size_t i = 0; i < outputs.size(); ++i) {
    if (i > 0) out += ',';
    out += outputs[i].text;
    outputs[i].text = {};
  }
  out += '}';
  return out;
}

Result<std::string, GroundCleanError> clean_layers_text(std::string_view layers_json,
                                                        const CleanOptions& options) {
  // `doc` must stay alive through clean_v3, because the layers borrow its values.
  auto doc = read_layers_document(layers_json);
  if (!doc.ok()) return fail(std::move(doc).error());
  const json::Value root = doc.value().root();
  const std::vector<layers::LayerFeatures> layers = layers_of_document(root);
  return clean_v3(layers, options);
}

Result<std::string, GroundCleanError> clean_layers_on_terrain_text(
    std::string_view layers_json, CleanOptions options, std::span<const double> terrain_coordinates,
    std::span<const std::uint32_t> terrain_indices, double frame_origin_lon, double frame_origin_lat) {
  auto doc = read_layers_document(layers_json);
  if (!doc.ok()) return fail(std::move(doc).error());
  const json::Value root = doc.value().root();
  // A mesh that does not build leaves the ground flat: lenient callers rely on it.
  const std::optional<terrain::TerrainSampler> sampler =
      terrain::build_terrain_sampler(terrain_coordinates, terrain_indices);
  // The sampler and the terrain are locals that live until clean_v3 returns, which
  // `options.terrain` relies on; this is why `options` is taken by value.
  std::optional<GroundTerrain> terrain;
  if (sampler) terrain = GroundTerrain{&*sampler, frames::LocalFrame::at(frame_origin_lon, frame_origin_lat)};
  options.terrain = terrain ? &*terrain : nullptr;
  const std::vector<layers::LayerFeatures> layers = layers_of_document(root);
  return clean_v3(layers, options);
}

Result<std::string, GroundCleanError> merge_and_clean_text(std::string_view tile_layers_json,
                                                           const CleanOptions& options) {
  auto doc = layers::parse_tile_layers_json(tile_layers_json);
  if (!doc.ok()) return fail(GroundCleanError::not_json(std::move(doc).error()));
  const std::vector<layers::LayerFeatures> merged = layers::merge_tile_layer_features(doc.value().root());
  // An empty merge returns "{}" before any square or land-cover check.
  if (merged.empty()) return std::string("{}");
  return clean_v3(merged, options);
}

}  // namespace om::ground
