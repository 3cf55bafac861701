// The count of a request's floors by tier, and the counts document. Floors of one selection are
// evaluated on the pool, every one of them, and the first refusal in selector order wins, so the
// answer never depends on thread timing.

#include <algorithm>
#include <string>

#include "interior_parts/buildings_plan.h"
#include "interior_parts/grid.h"
#include "interior_parts/interior_texts.h"
#include "interior_parts/storeys.h"
#include "json/compact_writer.h"
#include "json/json_reader.h"
#include "json/string_escape.h"
#include "text/number_text.h"

namespace om::interior {

namespace {

// Only the message changes: it is wrapped with the label, and the field word is kept.
FieldError labelled(std::string_view label, FieldError error) {
  error.message = interior_text(InteriorText::Labelled, label, error.message);
  return error;
}

// A JSON null that outlives every request: the selector of a floor request naming none.
json::Value null_value() {
  // Parsed once into a function-local static, so the returned root stays valid after the request
  // ends.
  static const json::Document doc = std::move(json::parse("null")).value();
  return doc.root();
}

// Key and value pairs in member order.
BarrierMap members_of(json::Value object) {
  BarrierMap map;
  map.reserve(object.size());
  for (const json::Member m : object.members()) map.emplace_back(m.key, m.value);
  return map;
}

std::vector<json::Value> elements_of(json::Value array) {
  std::vector<json::Value> out;
  out.reserve(array.size());
  for (const json::Value v : array.elements()) out.push_back(v);
  return out;
}

// Any element that is not a triple of numbers refuses the whole list with the one sensor-points
// error. Points go to the tally in runs of 4096, then the remainder. The result is one count keyed
// "sensor-points" with the selector text null.
Result<std::vector<FloorCount>, FieldError> count_sensor_points(json::Value points,
                                                                bool hash_sensors) {
  const auto refused = [] {
    return fail(request_error(interior_text(InteriorText::SensorPointsInvalid)));
  };
  if (!points.is_array() || points.size() == 0) return refused();
  FloorTally tally(hash_sensors);
  std::vector<Point3> run;
  // Capped at 4096, since a run never grows past that before it is flushed.
  run.reserve(std::min<std::size_t>(points.size(), 4096));
  for (const json::Value p : points.elements()) {
    // The size check keeps k within 0 to 2 for the three coordinates.
    if (!p.is_array() || p.size() != 3) return refused();
    Point3 xyz;
    std::size_t k = 0;
    for (const json::Value c : p.elements()) {
      if (!c.is_number()) return refused();
      xyz[k++] = c.to_f64();
    }
    run.push_back(xyz);
    if (run.size() == 4096) {
      tally.add(run);
      run.clear();
    }
  }
  // The last run may be empty when the point count is a multiple of 4096.
  tally.add(run);
  std::vector<FloorCount> out;
  out.push_back(make_floor_count("sensor-points", "null", std::nullopt, std::move(tally)));
  return out;
}

Result<std::vector<FloorCount>, FieldError> count_sensor_surfaces(json::Value surfaces,
                                                                  const SensorGridOptions& options) {
  if (!surfaces.is_object() || surfaces.size() == 0) {
    return fail(request_error(interior_text(InteriorText::SensorSurfacesInvalid)));
  }
  std::vector<FloorCount> out;
  for (const json::Member m : surfaces.members()) {
    const std::string label = interior_text(InteriorText::SurfaceLabel, m.key);
    auto mesh = read_model_mesh(m.value, options.global_transform);
    if (!mesh) return fail(labelled(label, std::move(mesh).error()));
    // A read that succeeds without a mesh skips the surface, so it gets no count.
    if (!mesh.value()) continue;
    FloorTally tally(options.hash_sensors);
    Status<FieldError> grid = stream_floor_sensor_grid(
        options, std::span<const FloorMesh>(&*mesh.value(), 1),
        [&](std::span<const Point3> run) { tally.add(run); });
    if (!grid) return fail(labelled(label, std::move(grid).error()));
    std::string selector;
    // The selector is the surface key as an escaped JSON string, e.g. the key a"b becomes "a\"b".
    json::append_json_string(selector, m.key);
    out.push_back(make_floor_count(std::string(m.key), std::move(selector), std::nullopt,
                                   std::move(tally)));
  }
  return out;
}

Result<std::vector<FloorCount>, FieldError> count_buildings(json::Value request,
                                                            json::Value buildings,
                                                            const SensorGridOptions& options) {
  if (!buildings.is_object() || buildings.size() == 0) {
    return fail(request_error(interior_text(InteriorText::BuildingsInvalid)));
  }
  std::optional<std::string_view> target;
  // A null target is treated as absent; a non-string target, or a name that is not a building key,
  // refuses the whole request.
  if (const std::optional<json::Value> t = request.find("target"); t && !t->is_null()) {
    if (!t->is_string()) {
      return fail(FieldError{interior_text(InteriorText::TargetNotString), FieldWord::Floor});
    }
    if (!buildings.find(t->as_string())) {
      return fail(FieldError{interior_text(InteriorText::TargetUnknown, t->as_string()),
                             FieldWord::Floor});
    }
    target = t->as_string();
  }
  std::vector<FloorCount> out;
  for (const json::Member b : buildings.members()) {
    if (target && b.key != *target) continue;
    BarrierMap entities;
    std::optional<json::Value> floors;
    // A building that is not an object has no barriers and no floor list, so its storeys are read
    // from an empty barrier map.
    if (b.value.is_object()) {
      if (const std::optional<json::Value> barriers = b.value.find("barriers");
          barriers && barriers->is_object()) {
        entities = members_of(*barriers);
      }
      floors = b.value.find("floors");
    }
    const std::string label = interior_text(InteriorText::BuildingLabel, b.key);
    std::vector<json::Value> selectors;
    // Storey numbers made up for a building without a floor list, held as a document of their
    // own for the length of the building's count.
    std::string numbers_text;
    // The selectors view into this document, so it must outlive the count_selected_floors call
    // below.
    json::Document numbers;
    if (floors && floors->is_array()) {
      selectors = elements_of(*floors);
    } else if (!floors || floors->is_null()) {
      auto storeys = read_model_floors(entities);
      if (!storeys) return fail(labelled(label, std::move(storeys).error()));
      // One selector per storey numbered from 0, e.g. three storeys give the text [0,1,2].
      numbers_text.push_back('[');
      for (std::size_t i = 0; i < storeys.value().size(); ++i) {
        if (i != 0) numbers_text.push_back(',');
        text::append_u64(numbers_text, i);
      }
      numbers_text.push_back(']');
      numbers = std::move(json::parse(numbers_text)).value();
      selectors = elements_of(numbers.root());
    } else {
      return fail(request_error(interior_text(InteriorText::BuildingFloorsNotList, label)));
    }
    auto counted = count_selected_floors(entities, selectors, options, std::string(b.key));
    if (!counted) return fail(std::move(counted).error());
    for (FloorCount& c : counted.value()) out.push_back(std::move(c));
  }
  return out;
}

}  // namespace

Result<std::vector<FloorCount>, FieldError> count_selected_floors(
    const BarrierMap& barriers, std::span<const json::Value> selectors,
    const SensorGridOptions& options, const std::optional<std::string>& building) {
  // Every entry is evaluated, even when an earlier one fails, and only with two or more entries is
  // the requested policy used.
  const std::vector<FloorEntry> entries = select_floors(barriers, selectors, options);
  std::vector<std::optional<Result<FloorCount, FieldError>>> results(entries.size());
  parallel_for(entries.size() >= 2 ? options.policy : ExecutionPolicy::Sequential, entries.size(),
               [&](std::size_t i) { results[i].emplace(evaluate_floor(options, building, entries[i])); });
  std::vector<FloorCount> out;
  out.reserve(results.size());
  // Each slot is filled by the loop above; results are read in entry order, so the first failure
  // in selector order is returned whatever order the threads ran in.
  for (std::optional<Result<FloorCount, FieldError>>& r : results) {
    if (!r->ok()) return fail(std::move(*r).error());
    out.push_back(std::move(*r).value());
  }
  return out;
}

Result<SensorCounts, FieldError> count_floor_sensors(json::Value request, bool hash_sensors) {
  // Default options, so the bounds taken from them are the defaults too.
  return count_floor_sensors(request, hash_sensors, SensorGridOptions{});
}

Result<SensorCounts, FieldError> count_floor_sensors(json::Value request, bool hash_sensors,
                                                     const SensorGridOptions& bounds) {
  SensorCounts counts;
  counts.tier = sensor_tier(request);
  BarrierMap entities;
  // Only the floor tiers use barriers, and only the barriers with a mesh enter the map.
  if (counts.tier == SensorTier::Floors || counts.tier == SensorTier::Floor) {
    if (const std::optional<json::Value> barriers = request.find("barriers");
        barriers && barriers->is_object()) {
      for (const json::Member m : barriers->members()) {
        if (entity_has_mesh(m.value)) entities.emplace_back(m.key, m.value);
      }
    }
  }
  auto read = read_grid_options(request, hash_sensors);
  if (!read) return fail(std::move(read).error());
  SensorGridOptions options = std::move(read.value().options);
  // These three bounds come from the caller's options; every other option comes from the request.
  options.max_raw_points = bounds.max_raw_points;
  options.index_entry_budget = bounds.index_entry_budget;
  options.policy = bounds.policy;
  counts.notes = std::move(read.value().notes);

  Result<std::vector<FloorCount>, FieldError> floors = std::vector<FloorCount>();
  switch (counts.tier) {
    case SensorTier::Floors: {
      const json::Value list = *request.find("floors");
      if (!list.is_array() || list.size() == 0) {
        return fail(request_error(interior_text(InteriorText::FloorsInvalid)));
      }
      floors = count_selected_floors(entities, elements_of(list), options, std::nullopt);
      break;
    }
    case SensorTier::Floor: {
      // floor-uuid wins when present and non-null; otherwise floor-index is used if present, even
      // as null; otherwise the selector is JSON null.
      json::Value selector = null_value();
      const std::optional<json::Value> uuid = request.find("floor-uuid");
      if (uuid && !uuid->is_null()) {
        selector = *uuid;
      } else if (const std::optional<json::Value> index = request.find("floor-index")) {
        selector = *index;
      }
      floors = count_selected_floors(entities, std::span<const json::Value>(&selector, 1), options,
                                     std::nullopt);
      break;
    }
    case SensorTier::SensorPoints:
      floors = count_sensor_points(*request.find("sensor-points"), hash_sensors);
      break;
    case SensorTier::SensorSurfaces:
      floors = count_sensor_surfaces(*request.find("sensor-surfaces"), options);
      break;
    case SensorTier::Buildings:
      floors = count_buildings(request, *request.find("buildings"), options);
      break;
  }
  if (!floors) return fail(std::move(floors).error());
  counts.floors = std::move(floors).value();
  // The total is the sum of the per-floor sensor counts.
  for (const FloorCount& f : counts.floors) counts.total += f.sensors;
  return counts;
}

// Writes tier, then floors with key, selector, optional building, sensors and optional
// sensors_sha256, then total and notes, as compact JSON.
std::string write_counts_document(const SensorCounts& counts) {
  std::string out;
  out.reserve(128);
  json::CompactStream w(out, text::FloatLayout::Compact);
  w.begin_object();
  w.key("tier");
  w.string(kSensorTiers.word(counts.tier));
  w.key("floors");
  w.begin_array();
  for (const FloorCount& f : counts.floors) {
    w.begin_object();
    w.key("key");
    w.string(f.key);
    w.key("selector");
    // The selector is inserted as raw JSON text, such as the quoted surface key or null, and is
    // not escaped again.
    w.json_text(f.selector);
    if (f.building) {
      w.key("building");
      w.string(*f.building);
    }
    w.key("sensors");
    w.u64(f.sensors);
    if (f.sensors_sha256) {
      w.key("sensors_sha256");
      w.string(*f.sensors_sha256);
    }
    w.end_object();
  }
  w.end_array();
  w.key("total");
  w.u64(counts.total);
  w.key("notes");
  w.begin_array();
  for (const std::string& note : counts.notes) w.string(note);
  w.end_array();
  w.end_object();
  return out;
}

Result<std::string, FieldError> daylight_sensor_counts(std::string_view request_text) {
  auto request = read_daylight_request(request_text);
  if (!request) return fail(std::move(request).error());
  // The counts document always asks for sensor hashing.
  auto counts = count_floor_sensors(request.value().root(), true);
  if (!counts) return fail(std::move(counts).error());
  return write_counts_document(counts.value());
}

}  // namespace om::interior
