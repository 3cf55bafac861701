#pragma once
// Per-tile ground layers folded into one {layer: FeatureCollection} document, repeats dropped:
// a feature repeats when its geometry's canonical text equals that of a feature kept before it
// in the same layer. The first one met wins, whatever its properties say.

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "flat_table/growth_safe_table.h"
#include "json/json_document.h"

namespace om::layers {

// Appends the canonical text of `value`: compact, object members in ascending byte order of
// their names, integers as read and other numbers in their shortest round-trip form (so 2 and
// 2.0 differ). Walks with an explicit stack, never recursing on the input.
void write_geometry_key(json::Value value, std::string& out);

// The key of one feature: its geometry's canonical text, "{}" when the feature is not an object
// or has no geometry.
void write_feature_key(json::Value feature, std::string& out);

struct MergedLayer {
  flat_table::Set<std::string> seen;
  std::vector<std::string> features;  // compact JSON of each kept feature, in the order kept
};

// The accumulator of one fold; owned by its caller from construction to `finish_merged_layers`.
struct LayerMerge {
  std::vector<std::string> order;   // layer names, first met first
  std::vector<MergedLayer> layers;  // beside `order`
  flat_table::Map<std::string, std::size_t> position;  // of each name in `order`
};

// Enters `name` with an empty layer unless the merge already has it.
MergedLayer& register_layer(LayerMerge& merge, std::string_view name);
// Keeps each feature of `features` (a JSON array) whose key is new to the layer `name`.
void merge_features_into(LayerMerge& merge, std::string_view name, json::Value features);
// Folds one tile's layer document into the merge; "error" and "traceback" are not layers.
// The tile's document may be released as soon as this returns.
void merge_layer_into(LayerMerge& merge, json::Value tile);

// Compact JSON {layer: {"type":"FeatureCollection","features":[...]}} in first-met order.
std::string finish_merged_layers(LayerMerge&& merge);

// A tile list: the JSON array of per-tile layer documents (null for a failed tile). The
// document borrows the text; the refusal is the JSON reader's message with its position.
Result<json::Document, std::string> parse_tile_layers_json(std::string_view text);

// One layer as its name and its features, both borrowed from a parsed document: the form in
// which a merge hands its layers on (to ground cleaning, say) without writing them out.
struct LayerFeatures {
  std::string_view name;
  std::vector<json::Value> features;
};

// The fold of a tile list (the root of `parse_tile_layers_json`): layers in first-met order,
// each with its kept features as handles into the list, which must outlive the result.
std::vector<LayerFeatures> merge_tile_layer_features(json::Value tile_list);

// Compact JSON {name: {"type":"FeatureCollection","features":[...]}} of borrowed layers, in
// their order.
std::string write_layer_features(std::span<const LayerFeatures> layers);

// The whole merge of a tile list written as above: the fold, then the writer.
std::string merge_tile_layers(json::Value tile_list);

// The elements of a JSON array whose feature keys are new, in order, as a compact JSON array.
std::string dedup_material_features(json::Value features);

struct LayerTextError {
  std::string text;
  const std::string& message() const { return text; }
};

// The host functions: a JSON array document in, compact JSON out.
Result<std::string, LayerTextError> merge_tile_layers_text(std::string_view tile_results_json);
Result<std::string, LayerTextError> dedup_material_features_text(std::string_view features_json);

}  // namespace om::layers
