// Tile payload composition and facade ownership on arbitrary input. The first byte picks the
// function: the composition of a categories text over a fixed tile grid, the payload split, the
// JSON partition, or the buffer partition of the bytes read as f64 lanes, which must give the
// JSON route's answer for the same meshes written as JSON.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_check.h"
#include "json/compact_writer.h"
#include "json/json_reader.h"
#include "layers/tile_payloads.h"
#include "site/facade_ownership.h"

namespace {

constexpr std::string_view kTiles =
    R"([{"row":0,"col":0,"tileId":"a"},{"row":0,"col":1,"tileId":"b"},{"row":1,"col":1,"tileId":"c"}])";
constexpr std::string_view kPolygon = R"({"type":"Polygon","coordinates":[[[0,0],[1,0],[1,1]]]})";
constexpr om::site::OwnershipBoxes kBoxes{510.0, 512.0, 512.0, 512.0};

void compose(std::string_view text, bool wind) {
  auto out = om::layers::compose_tile_payloads(text, kTiles, kPolygon,
                                               wind ? std::optional<std::string_view>() : "solar");
  if (out.ok()) om::fuzz::require(om::json::parse(out.value(), {.max_depth = 1000}).ok());
}

void split(std::string_view text) {
  auto doc = om::json::parse(text);
  if (!doc.ok()) return;
  auto out = om::site::split_core_context(doc.value().root(), kBoxes);
  if (out.ok()) om::fuzz::require(om::json::parse(out.value().payload).ok());
}

void partition_json(std::string_view text) {
  auto doc = om::json::parse(text);
  if (!doc.ok() || !doc.value().root().is_object()) return;
  const om::site::FacadeOwnership o = om::site::partition_meshes(doc.value().root(), kBoxes);
  om::fuzz::require(o.core.size() + o.context.size() == doc.value().root().size());
  om::fuzz::require(o.shrink_band.size() <= o.context.size());
}

// Meshes of 1 to 8 lanes each, the lane count taken from each mesh's first byte.
void routes_agree(const std::uint8_t* data, std::size_t size) {
  std::vector<std::string> ids;
  std::vector<double> values;
  std::vector<std::uint32_t> offsets{0};
  std::string json = "{";
  std::size_t at = 0;
  while (at < size) {
    const std::size_t lanes = 1 + data[at++] % 8;
    if (size - at < lanes * 8) break;
    ids.push_back("m" + std::to_string(ids.size()));
    if (ids.size() > 1) json += ',';
    json += '"' + ids.back() + "\":{\"coordinates\":[";
    for (std::size_t k = 0; k < lanes; ++k, at += 8) {
      double v;
      std::memcpy(&v, data + at, 8);
      values.push_back(v);
      if (k > 0) json += ',';
      // A non-finite value has no JSON number: a string makes the centre unusable on the JSON
      // route exactly as the value does on the buffer route.
      if (std::isfinite(v)) {
        om::json::append_compact_double(json, v, om::text::FloatLayout::Canonical);
      } else {
        json += "\"x\"";
      }
    }
    json += "]}";
    offsets.push_back(static_cast<std::uint32_t>(values.size()));
  }
  json += '}';
  auto buffers = om::site::partition_core_context_buffers(ids, values, offsets, kBoxes);
  om::fuzz::require(buffers.ok());
  auto doc = om::json::parse(json);
  om::fuzz::require(doc.ok());
  auto by_json = om::site::partition_core_context_json(doc.value().root(), kBoxes);
  om::fuzz::require(by_json.ok());
  om::fuzz::require(om::site::ownership_answer_json(buffers.value()) == by_json.value());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
  switch (data[0] % 5) {
    case 0: compose(text, false); break;
    case 1: compose(text, true); break;
    case 2: split(text); break;
    case 3: partition_json(text); break;
    default: routes_agree(data + 1, size - 1); break;
  }
  return 0;
}
