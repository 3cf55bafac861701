// Building normalisation, the footprint extrusion entries and the tiled assignment on arbitrary
// text, checked against each other: the normalised collection reads back with no more features
// than the input; the attributes entry carries the very meshes of the plain one; and every
// rectangle of the tiled operation is the plain entry over the normalised footprints meeting it,
// with the rectangle's corner as origin (a refusal reading "tile {id}: " and the entry's text).

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "buildings/assign_extrude.h"
#include "buildings/buildings_normalize.h"
#include "buildings/footprint_entries.h"
#include "fuzz_check.h"
#include "json/compact_writer.h"
#include "json/json_reader.h"
#include "tiles_spec/feature_envelope.h"

namespace {

using om::buildings::FootprintOutput;

struct Rect {
  const char* id;
  std::array<double, 4> bbox;
};

constexpr Rect kRects[] = {{"a", {-1, -1, 0, 0}}, {"b", {0, 0, 1, 1}}, {"c", {-180, -90, 180, 90}}};
constexpr std::string_view kTiles =
    R"([{"id":"a","bbox":[-1,-1,0,0]},{"id":"b","bbox":[0,0,1,1]},)"
    R"({"id":"c","bbox":[-180,-90,180,90],"chunk":"x"}])";

std::string joined(om::buildings::TiledText text) {
  std::string out(text.size, '\0');
  text.place_into({reinterpret_cast<std::uint8_t*>(out.data()), out.size()});
  return out;
}

void check_extrusion_entries(std::string_view text) {
  auto plain = om::buildings::extrude_footprints_text(text, 0.5, 0.5, 9, FootprintOutput::Meshes);
  auto both = om::buildings::extrude_footprints_text(text, 0.5, 0.5, 9,
                                                     FootprintOutput::MeshesAndAttributes);
  om::fuzz::require(plain.ok() == both.ok());
  if (!plain.ok()) {
    om::fuzz::require(plain.error() == both.error());
    return;
  }
  om::fuzz::require(om::json::parse(plain.value()).ok());
  const std::string prefix = "{\"meshes\":" + plain.value() + ",\"attributes\":";
  om::fuzz::require(both.value().compare(0, prefix.size(), prefix) == 0);
}

void check_tiles(std::string_view text) {
  auto normalised = om::buildings::buildings_normalize_text(text, "fuzz");
  auto tiled = om::buildings::assign_and_extrude_text(text, kTiles, "fuzz", 9,
                                                      FootprintOutput::Meshes);
  if (!normalised.ok()) {
    om::fuzz::require(!tiled.ok());
    // The tiled call labels its syntax errors; its shape refusal is the normaliser's own.
    om::fuzz::require(tiled.error() == normalised.error() ||
                      tiled.error() == "fc: " + normalised.error());
    return;
  }
  auto doc = om::json::parse(normalised.value());
  om::fuzz::require(doc.ok());
  auto in = om::json::parse(text);
  om::fuzz::require(in.ok());
  const auto in_features = in.value().root().find("features");
  const auto features = doc.value().root().find("features");
  om::fuzz::require(features && features->is_array());
  om::fuzz::require(features->size() <= (in_features && in_features->is_array()
                                             ? in_features->size() : 0u));
  std::string expected = "{";
  std::string refusal;
  for (const Rect& rect : kRects) {
    std::string selection = "{\"features\":[";
    bool first = true;
    for (om::json::Value f : features->elements()) {
      const auto e = om::tiles_spec::geometry_envelope(*f.find("geometry"));
      if (!e || !om::tiles_spec::envelope_meets(*e, rect.bbox)) continue;
      if (!first) selection += ',';
      first = false;
      om::json::write_compact(f, selection, om::text::FloatLayout::Canonical);
    }
    selection += "]}";
    auto member = om::buildings::extrude_footprints_text(selection, rect.bbox[0], rect.bbox[1],
                                                         9, FootprintOutput::Meshes);
    if (!member.ok()) {
      refusal = std::string("tile ") + rect.id + ": " + member.error();
      break;
    }
    if (expected.size() > 1) expected += ',';
    expected += std::string("\"") + rect.id + "\":" + member.value();
  }
  expected += '}';
  if (!refusal.empty()) {
    om::fuzz::require(!tiled.ok() && tiled.error() == refusal);
    return;
  }
  om::fuzz::require(tiled.ok());
  om::fuzz::require(joined(std::move(tiled).value()) == expected);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  check_extrusion_entries(text);
  check_tiles(text);
  return 0;
}
