/*
 * Merges per-tile layer results into one JSON object of FeatureCollections, keeping in each layer
 * only the first feature seen for each geometry key. The key is the compact text of a feature's
 * geometry with object members sorted by name, so features that differ only in properties or
 * member order count as duplicates. Two folds share visit_layers and keep_new_features: LayerMerge
 * takes tiles one at a time and stores owned compact text, while merge_tile_layer_features walks
 * one parsed list and keeps handles into it. Layers and features keep the order of first
 * appearance, and dedup_material_features applies the same rule to a flat array.
 */
#include "layers/layer_merge.h"

#include <algorithm>

#include "flat_table/growth_safe_table.h"
#include "json/compact_writer.h"
#include "json/json_from_value.h"
#include "json/json_reader.h"
#include "json/string_escape.h"
#include "text/number_text.h"

namespace om::layers {
namespace {

// One open container of the key walk: its children sit in `items[first, first + count)`.
struct Frame {
  std::size_t first;
  std::size_t count;
  // Index within the slice of the child to write next; equal to count once the container is
  // complete.
  std::size_t next;
  // Whether to write member keys and close with } rather than ].
  bool object;
};

// Arrays and objects write nothing here; every caller passes only scalars.
void write_scalar(json::Value v, std::string& out) {
  switch (v.kind()) {
    case json::Kind::Null: out += "null"; break;
    case json::Kind::False: out += "false"; break;
    case json::Kind::True: out += "true"; break;
    case json::Kind::U64: text::append_u64(out, v.as_u64()); break;
    case json::Kind::I64: text::append_i64(out, v.as_i64()); break;
    case json::Kind::F64:
      json::append_compact_double(out, v.as_f64(), text::FloatLayout::Canonical);
      break;
    case json::Kind::String: json::append_json_string(out, v.as_string()); break;
    case json::Kind::Array:
    case json::Kind::Object: break;
  }
}

// Which tile members are not layers: a failed tile's report.
bool is_report_member(std::string_view key) { return key == "error" || key == "traceback"; }

// The two folds share their walk over a tile; they differ in how a kept feature is held.
template <class Keep>
void keep_new_features(flat_table::Set<std::string>& seen, json::Value features,
                       std::string& key, Keep&& keep) {
  // key is a caller-owned buffer reused for each feature; the first feature with a given key is
  // kept and later ones are dropped.
  for (const json::Value f : features.elements()) {
    key.clear();
    write_feature_key(f, key);
    if (seen.contains(key)) continue;
    seen.insert(key);
    keep(f);
  }
}

template <class Visit>
void visit_layers(json::Value tile, Visit&& visit) {
  if (!tile.is_object()) return;
  for (const json::Member m : tile.members()) {
    if (is_report_member(m.key)) continue;
    // A layer may be a bare feature array or an object with a features array; anything else is
    // still visited without features, so its name appears as an empty collection.
    if (m.value.is_array()) {
      visit(m.key, std::optional<json::Value>(m.value));
      continue;
    }
    if (m.value.is_object()) {
      const std::optional<json::Value> features = m.value.find("features");
      if (features && features->is_array()) {
        visit(m.key, features);
        continue;
      }
    }
    visit(m.key, std::optional<json::Value>());
  }
}

void open_collection(std::string& out, bool& first_layer, std::string_view name) {
  if (!first_layer) out += ',';
  first_layer = false;
  json::append_json_string(out, name);
  out += ":{\"type\":\"FeatureCollection\",\"features\":[";
}

}  // namespace

// Walks with an explicit stack, so deep nesting costs heap space rather than call frames.
void write_geometry_key(json::Value value, std::string& out) {
  if (!value.is_array() && !value.is_object()) {
    write_scalar(value, out);
    return;
  }
  std::vector<json::Member> items;
  std::vector<Frame> stack;
  auto open = [&](json::Value v) {
    const std::size_t first = items.size();
    if (v.is_object()) {
      out += '{';
      for (const json::Member m : v.members()) items.push_back(m);
      // Stable sort by key: {"b":1,"a":[2,3]} and {"a":[2,3],"b":1} give the same text, and
      // duplicate keys keep their document order.
      std::stable_sort(items.begin() + static_cast<std::ptrdiff_t>(first), items.end(),
                       [](const json::Member& a, const json::Member& b) { return a.key < b.key; });
    } else {
      out += '[';
      for (const json::Value e : v.elements()) items.push_back({{}, e});
    }
    stack.push_back({first, items.size() - first, 0, v.is_object()});
  };
  open(value);
  while (!stack.empty()) {
    Frame& top = stack.back();
    if (top.next == top.count) {
      out += top.object ? '}' : ']';
      // Nested containers append their children after this slice, so cutting back to first drops
      // exactly this container's children.
      items.resize(top.first);
      stack.pop_back();
      continue;
    }
    if (top.next > 0) out += ',';
    // Copied, and the frame updated, before open, because open pushes onto both vectors and can
    // move items and stack.
    const json::Member item = items[top.first + top.next];
    const bool object = top.object;
    ++top.next;
    if (object) {
      json::append_json_string(out, item.key);
      out += ':';
    }
    if (item.value.is_array() || item.value.is_object()) {
      open(item.value);  // may move `items`; `top` is not used again this turn
    } else {
      write_scalar(item.value, out);
    }
  }
}

void write_feature_key(json::Value feature, std::string& out) {
  if (feature.is_object()) {
    if (const std::optional<json::Value> g = feature.find("geometry")) {
      write_geometry_key(*g, out);
      return;
    }
  }
  // Non-objects and features without geometry all share the key {}, so only the first of them is
  // kept.
  out += "{}";
}

// A known name returns its existing layer; a new one goes to the end of order and layers with its
// index stored in position, keeping all three aligned.
MergedLayer& register_layer(LayerMerge& merge, std::string_view name) {
  std::string key(name);
  if (const auto it = merge.position.find(key); it != merge.position.end()) return merge.layers[it->second];
  // All three or none, so a failed allocation leaves no name without its layer.
  merge.order.push_back(key);
  try {
    merge.layers.emplace_back();
    try {
      merge.position.try_emplace(std::move(key), merge.order.size() - 1);
    } catch (...) {
      merge.layers.pop_back();
      throw;
    }
  } catch (...) {
    merge.order.pop_back();
    throw;
  }
  return merge.layers.back();
}

void merge_features_into(LayerMerge& merge, std::string_view name, json::Value features) {
  MergedLayer& layer = register_layer(merge, name);
  // The name is registered even when features is not an array, so the layer appears as an empty
  // collection.
  if (!features.is_array()) return;
  std::string key;
  keep_new_features(layer.seen, features, key, [&](json::Value f) {
    // Stores owned compact text, so a tile's document need not outlive the merge.
    std::string text;
    json::write_compact(f, text, text::FloatLayout::Canonical);
    layer.features.push_back(std::move(text));
  });
}

void merge_layer_into(LayerMerge& merge, json::Value tile) {
  visit_layers(tile, [&](std::string_view name, std::optional<json::Value> features) {
    if (features) {
      merge_features_into(merge, name, *features);
    } else {
      register_layer(merge, name);
    }
  });
}

std::string finish_merged_layers(LayerMerge&& merge) {
  // Taken by move so each seen set and each feature text can be freed as soon as it has been
  // written into out.
  LayerMerge owned = std::move(merge);
  std::string out = "{";
  bool first_layer = true;
  for (std::size_t l = 0; l < owned.order.size(); ++l) {
    const std::string& name = owned.order[l];
    MergedLayer& layer = owned.layers[l];
    layer.seen = {};
    open_collection(out, first_layer, name);
    for (std::size_t i = 0; i < layer.features.size(); ++i) {
      if (i > 0) out += ',';
      out += layer.features[i];
      layer.features[i] = {};
    }
    out += "]}";
  }
  out += '}';
  return out;
}

Result<json::Document, std::string> parse_tile_layers_json(std::string_view text) {
  auto doc = json::parse(text);
  // A parse failure and a non-array root both fail with a message; only an array root passes.
  if (!doc.ok()) return fail(doc.error().message());
  const json::Value root = doc.value().root();
  if (!root.is_array()) return fail(json::root_type_error(root, text, "a sequence").message());
  return std::move(doc).value();
}

std::vector<LayerFeatures> merge_tile_layer_features(json::Value tile_list) {
  // Kept features stay handles into the list; each layer's keys live only during the fold.
  std::vector<LayerFeatures> layers;
  std::vector<flat_table::Set<std::string>> seen;
  // Names are string_views into tile_list and the result holds its Values, so the parsed list must
  // outlive the result.
  flat_table::Map<std::string_view, std::size_t> position;
  std::string key;
  // A non-array list gives no layers, which the writer turns into {}.
  if (tile_list.is_array()) {
    for (const json::Value tile : tile_list.elements()) {
      visit_layers(tile, [&](std::string_view name, std::optional<json::Value> features) {
        // A layer's index is fixed on its first sighting; layers and seen grow together, so that
        // index serves both.
        const auto [it, fresh] = position.try_emplace(name, layers.size());
        if (fresh) {
          layers.push_back({name, {}});
          seen.emplace_back();
        }
        if (!features) return;
        LayerFeatures& layer = layers[it->second];
        keep_new_features(seen[it->second], *features, key,
                          [&](json::Value f) { layer.features.push_back(f); });
      });
    }
  }
  return layers;
}

std::string write_layer_features(std::span<const LayerFeatures> layers) {
  std::string out = "{";
  bool first_layer = true;
  for (const LayerFeatures& layer : layers) {
    open_collection(out, first_layer, layer.name);
    for (std::size_t i = 0; i < layer.features.size(); ++i) {
      if (i > 0) out += ',';
      json::write_compact(layer.features[i], out, text::FloatLayout::Canonical);
    }
    out += "]}";
  }
  out += '}';
  return out;
}

std::string merge_tile_layers(json::Value tile_list) {
  return write_layer_features(merge_tile_layer_features(tile_list));
}

// Same keep-first rule over a flat array, writing kept features straight into out; a non-array
// gives [].
std::string dedup_material_features(json::Value features) {
  std::string out = "[";
  if (features.is_array()) {
    flat_table::Set<std::string> seen;
    std::string key;
    bool first = true;
    keep_new_features(seen, features, key, [&](json::Value f) {
      if (!first) out += ',';
      first = false;
      json::write_compact(f, out, text::FloatLayout::Canonical);
    });
  }
  out += ']';
  return out;
}

Result<std::string, LayerTextError> merge_tile_layers_text(std::string_view tile_results_json) {
  auto doc = parse_tile_layers_json(tile_results_json);
  if (!doc.ok()) return fail(LayerTextError{std::move(doc).error()});
  // The parsed document stays alive until merge_tile_layers has written its text.
  return merge_tile_layers(doc.value().root());
}

Result<std::string, LayerTextError> dedup_material_features_text(std::string_view features_json) {
  auto doc = parse_tile_layers_json(features_json);
  if (!doc.ok()) return fail(LayerTextError{std::move(doc).error()});
  return dedup_material_features(doc.value().root());
}

}  // namespace om::layers
