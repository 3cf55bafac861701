/*
 * Sorts the meshes of a tile payload into core and context by the midpoint of each mesh's plan
 * bounding box, and can rewrite a payload so its context meshes move into context-geometry. The
 * JSON route reads a centre through mesh_centre (plain coordinates, else a packed blob); the
 * buffer route slices flat doubles by offsets. Both routes feed the same finite_run_centre, or a
 * NaN centre, into decide, which fills a FacadeOwnership. Both extents are checked before any mesh
 * is read, so a bad box refuses the whole call. The collected ids are views of the input keys or
 * id strings, so that input must outlive the results.
 */
#include "site/facade_ownership.h"

#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <utility>

#include "flat_table/growth_safe_table.h"
#include "json/compact_writer.h"
#include "text/number_text.h"
#include "wire/mesh_blobs.h"

namespace om::site {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// The plan centre of one mesh: absent (the mesh stays where it is) or a point, NaN when unusable.
struct Centre {
  // Absent means no centre could be read at all, and decide keeps such a mesh in core.
  bool present = false;
  double x = kNaN;
  double y = kNaN;
};

// NaN fails the comparison, so NaN, infinities, zero and negatives are all refused.
bool extent_ok(double v) { return std::isfinite(v) && v > 0.0; }

// x and y bounds over a flat [x, y, z, ...] run whose values are all finite; a run without a y
// value has no usable centre.
template <class Get>
Centre finite_run_centre(std::size_t n, Get&& get) {
  // A run of 0 or 1 values has no y value, so its centre is unusable and the mesh goes to context.
  if (n < 2) return {true, kNaN, kNaN};
  double min_x = get(0), max_x = min_x, min_y = get(1), max_y = min_y;
  // The first triple seeded the bounds. For example, [0,0,5, 10,4,5] gives x 0..10 and y 0..4, so
  // the centre is (5,2).
  for (std::size_t i = 3; i < n; i += 3) {
    const double x = get(i);
    min_x = x < min_x ? x : min_x;
    max_x = x > max_x ? x : max_x;
    // A trailing partial triple that holds only an x still widens the x bounds.
    if (i + 1 < n) {
      const double y = get(i + 1);
      min_y = y < min_y ? y : min_y;
      max_y = y > max_y ? y : max_y;
    }
  }
  return {true, (min_x + max_x) * 0.5, (min_y + max_y) * 0.5};
}

Centre array_centre(json::Value coordinates) {
  // Elements are gathered first so a string or null among x or y makes the centre unusable
  // before any bound is taken; z values are never read.
  std::vector<double> values;
  // Each z lane gets a 0 placeholder, so values keeps the triple positions that finite_run_centre
  // steps by.
  values.reserve(coordinates.size());
  std::size_t i = 0;
  for (json::Value v : coordinates.elements()) {
    if (i % 3 == 2) {
      values.push_back(0.0);
    } else {
      // Any x or y that is not a finite number, such as a string, null or a non-finite value,
      // spoils the whole mesh, even when the other values are fine.
      if (!v.is_number()) return {true, kNaN, kNaN};
      const double d = v.to_f64();
      if (!std::isfinite(d)) return {true, kNaN, kNaN};
      values.push_back(d);
    }
    ++i;
  }
  return finite_run_centre(values.size(), [&](std::size_t k) { return values[k]; });
}

// Packed floats: NaN is skipped by the bounds, infinities take part; an axis whose every value is
// NaN has a NaN centre.
Centre blob_centre(std::span<const float> floats) {
  // NaN stands for "no value yet" on each axis. If every value on one axis is NaN, the centre
  // stays NaN and the mesh goes to context.
  double min_x = kNaN, max_x = kNaN, min_y = kNaN, max_y = kNaN;
  for (std::size_t i = 0; i < floats.size(); ++i) {
    const std::size_t lane = i % 3;
    if (lane == 2) continue;
    const double v = floats[i];
    if (std::isnan(v)) continue;
    double& lo = lane == 0 ? min_x : min_y;
    double& hi = lane == 0 ? max_x : max_y;
    if (std::isnan(lo) || v < lo) lo = v;
    if (std::isnan(hi) || v > hi) hi = v;
  }
  return {true, (min_x + max_x) * 0.5, (min_y + max_y) * 0.5};
}

// Plain coordinates win over a blob. An empty coordinates array falls through to the blob, and a
// non-object mesh has no centre.
Centre mesh_centre(json::Value mesh, bool& packed) {
  packed = false;
  if (!mesh.is_object()) return {};
  const auto coordinates = mesh.find("coordinates");
  if (coordinates && coordinates->is_array() && coordinates->size() > 0) {
    return array_centre(*coordinates);
  }
  const auto blob = mesh.find("coordinates_bin");
  if (!blob || !blob->is_string()) return {};
  // This is set as soon as a string blob is found, so a mesh can be listed as packed even when
  // decoding or the size check then fails.
  packed = true;
  wire::BinEncoding encoding = wire::BinEncoding::Raw;
  // A missing or null encoding means raw, and any encoding other than "raw" or "deflate" gives no
  // centre.
  if (const auto enc = mesh.find("coordinates_bin_encoding"); enc && !enc->is_null()) {
    if (!enc->is_string()) return {};
    if (enc->as_string() == "deflate") {
      encoding = wire::BinEncoding::Deflate;
    } else if (enc->as_string() != "raw") {
      return {};
    }
  }
  auto floats = wire::unpack_coordinates_f32(blob->as_string(), encoding);
  // Fewer than one float triple gives an absent centre (core). The JSON array route gives a NaN
  // centre (context) for a short run instead.
  if (!floats.ok() || floats.value().size() < 3) return {};
  return blob_centre(floats.value().span());
}

// The boxes are half-open. With core_x 100 and nominal_x 120, a centre at x = 100 is context; a
// centre at x = 110 is also shrink band. Shrink band is always a subset of context.
void decide(std::string_view id, const Centre& c, const OwnershipBoxes& b, FacadeOwnership& out) {
  // Half-open boxes: a NaN centre fails every comparison and lands in context only.
  if (!c.present || (c.x >= 0.0 && c.x < b.core_x && c.y >= 0.0 && c.y < b.core_y)) {
    out.core.push_back(id);
    return;
  }
  out.context.push_back(id);
  if (c.x >= 0.0 && c.x < b.nominal_x && c.y >= 0.0 && c.y < b.nominal_y) {
    out.shrink_band.push_back(id);
  }
}

std::optional<std::string> both_extents(const OwnershipBoxes& b) {
  // The core box is checked first, so only one refusal is reported even when both boxes are bad.
  if (auto refusal = core_extent("core", b.core_x, b.core_y)) return refusal;
  return core_extent("nominal", b.nominal_x, b.nominal_y);
}

void write_ids(json::CompactStream& w, std::string_view key, const std::vector<std::string_view>& ids) {
  w.key(key);
  w.begin_array();
  for (std::string_view id : ids) w.string(id);
  w.end_array();
}

}  // namespace

std::optional<std::string> core_extent(std::string_view label, double x, double y) {
  // Only the failing axes are listed, joined by a comma, with each value written positionally.
  if (extent_ok(x) && extent_ok(y)) return std::nullopt;
  std::string details;
  if (!extent_ok(x)) {
    details += "x_m = ";
    text::append_double(details, x, text::FloatLayout::Positional);
  }
  if (!extent_ok(y)) {
    if (!details.empty()) details += ", ";
    details += "y_m = ";
    text::append_double(details, y, text::FloatLayout::Positional);
  }
  std::string out = "the ";
  out += label;
  out += " core extent must be finite and positive on both axes (";
  out += details;
  out += ")";
  return out;
}

FacadeOwnership partition_meshes(json::Value geometries, const OwnershipBoxes& boxes) {
  FacadeOwnership out;
  // Members are visited in document order, so every list keeps input order. Packed is recorded
  // whichever side the mesh lands on.
  for (json::Member m : geometries.members()) {
    bool packed = false;
    const Centre c = mesh_centre(m.value, packed);
    if (packed) out.packed.push_back(m.key);
    decide(m.key, c, boxes, out);
  }
  return out;
}

std::string ownership_answer_json(const FacadeOwnership& ownership) {
  std::string out;
  json::CompactStream w(out, text::FloatLayout::Canonical);
  w.begin_object();
  write_ids(w, "core", ownership.core);
  write_ids(w, "context", ownership.context);
  write_ids(w, "shrink_band", ownership.shrink_band);
  write_ids(w, "packed", ownership.packed);
  w.end_object();
  return out;
}

Result<SplitPayload, std::string> split_core_context(json::Value payload,
                                                     const OwnershipBoxes& boxes) {
  if (auto refusal = both_extents(boxes)) return fail(std::move(*refusal));
  // The checks run in a fixed order: extents, payload kind, then geometries. A payload without a
  // geometries object comes back re-serialised but otherwise unchanged.
  if (!payload.is_object()) return fail(std::string("payload must be an object"));
  SplitPayload out;
  const auto geometries = payload.find("geometries");
  if (!geometries || !geometries->is_object()) {
    json::write_compact(payload, out.payload, text::FloatLayout::Canonical);
    return out;
  }
  FacadeOwnership owned = partition_meshes(*geometries, boxes);
  out.shrink_band = std::move(owned.shrink_band);
  // No context means nothing moves. The shrink band is empty then too, because it is drawn from
  // context.
  if (owned.context.empty()) {
    json::write_compact(payload, out.payload, text::FloatLayout::Canonical);
    return out;
  }

  // The context target: the existing members in place, each moved id replacing its namesake's
  // value or appended after them.
  std::vector<std::pair<std::string_view, json::Value>> target;
  // An existing context-geometry object keeps its members in order. A null one counts as empty,
  // and any other kind refuses only after the partition has run.
  const auto existing = payload.find("context-geometry");
  if (existing && existing->is_object()) {
    target.reserve(existing->size() + owned.context.size());
    for (json::Member m : existing->members()) target.emplace_back(m.key, m.value);
  } else if (existing && !existing->is_null()) {
    return fail(std::string("context-geometry must be an object"));
  }
  flat_table::Map<std::string_view, std::size_t> slot;
  slot.reserve(target.size());
  for (std::size_t i = 0; i < target.size(); ++i) slot.emplace(target[i].first, i);
  flat_table::Map<std::string_view, json::Value> mesh_of;
  mesh_of.reserve(geometries->size());
  for (json::Member m : geometries->members()) mesh_of.emplace(m.key, m.value);
  for (std::string_view id : owned.context) {
    // Every context id came from geometries, so at() always finds it.
    const json::Value mesh = mesh_of.at(id);
    // emplace finds an id already in the target and replaces that value in place. For example, an
    // existing {a, b} with moved b and c gives {a, b(moved), c}.
    const auto [it, fresh] = slot.emplace(id, target.size());
    if (fresh) {
      target.emplace_back(id, mesh);
    } else {
      target[it->second].second = mesh;
    }
  }

  json::CompactStream w(out.payload, text::FloatLayout::Canonical);
  const auto write_target = [&] {
    w.begin_object();
    for (const auto& [id, mesh] : target) {
      w.key(id);
      w.value(mesh);
    }
    w.end_object();
  };
  w.begin_object();
  bool had_context = false;
  // The payload's member order is kept. Geometries is rewritten with the core meshes only, and
  // context-geometry is rewritten where it stood, even where it was null.
  for (json::Member m : payload.members()) {
    w.key(m.key);
    if (m.key == "geometries") {
      w.begin_object();
      for (std::string_view id : owned.core) {
        w.key(id);
        w.value(mesh_of.at(id));
      }
      w.end_object();
    } else if (m.key == "context-geometry") {
      had_context = true;
      write_target();
    } else {
      w.value(m.value);
    }
  }
  // A payload without context-geometry gets it appended as the last member.
  if (!had_context) {
    w.key("context-geometry");
    write_target();
  }
  w.end_object();
  return out;
}

std::string split_report_json(const SplitPayload& split) {
  std::string out = "{\"payload\":";
  out += split.payload;
  out += ',';
  // The payload is spliced in verbatim. The comma is added by hand because the fresh stream writes
  // its first key with no separator.
  json::CompactStream w(out, text::FloatLayout::Canonical);
  write_ids(w, "shrink_band", split.shrink_band);
  out += '}';
  return out;
}

Result<std::string, std::string> partition_core_context_json(json::Value geometries,
                                                             const OwnershipBoxes& boxes) {
  if (auto refusal = both_extents(boxes)) return fail(std::move(*refusal));
  if (!geometries.is_object()) return fail(std::string("geometries must be an object"));
  return ownership_answer_json(partition_meshes(geometries, boxes));
}

Result<std::vector<double>, std::string> coordinate_lanes(std::span<const std::uint8_t> bytes) {
  if (bytes.size() % 8 != 0) {
    return fail("the coordinate buffer must be whole little-endian f64 values, got " +
                std::to_string(bytes.size()) + " bytes");
  }
  std::vector<double> values(bytes.size() / 8);
  // The static_assert refuses big-endian hosts at compile time, since the bytes are copied as
  // little-endian doubles without swapping.
  static_assert(std::endian::native == std::endian::little);
  // An empty span may have a null data pointer, so the copy is skipped.
  if (!bytes.empty()) std::memcpy(values.data(), bytes.data(), bytes.size());
  return values;
}

Result<FacadeOwnership, std::string> partition_core_context_buffers(
    std::span<const std::string> ids, std::span<const double> values,
    std::span<const std::uint32_t> offsets, const OwnershipBoxes& boxes) {
  if (auto refusal = both_extents(boxes)) return fail(std::move(*refusal));
  // Together these checks make every run [offsets[i], offsets[i+1]) lie inside values. For
  // example, ids [a, b] with offsets [0, 6, 9] over 9 values give a 6 values and b 3.
  if (offsets.size() != ids.size() + 1) {
    return fail("offsets must name the start of every mesh and the end of the last:              " +
                std::to_string(ids.size()) + " ids need " + std::to_string(ids.size() + 1) +
                " offsets, got " + std::to_string(offsets.size()));
  }
  if (offsets.front() != 0) {
    return fail("the first offset must be 0, got " + std::to_string(offsets.front()));
  }
  if (offsets.back() != values.size()) {
    return fail("the last offset must be the coordinate count: got " +
                std::to_string(offsets.back()) + ", buffer holds " + std::to_string(values.size()));
  }
  for (std::size_t i = 1; i < offsets.size(); ++i) {
    if (offsets[i] < offsets[i - 1]) {
      return fail("offsets must not go backwards: " + std::to_string(offsets[i - 1]) + " then " +
                  std::to_string(offsets[i]));
    }
  }
  FacadeOwnership out;
  for (std::size_t i = 0; i < ids.size(); ++i) {
    const std::span<const double> run = values.subspan(offsets[i], offsets[i + 1] - offsets[i]);
    // An empty run is refused here rather than treated as an absent centre, as the JSON route
    // would treat it.
    if (run.empty()) {
      return fail(ids[i] +
                  " has no coordinates on the buffer route; an empty mesh is decided by "
                  "partition_facade_core_context, which can read the rest of the mesh");
    }
    bool finite = true;
    for (std::size_t k = 0; k < run.size(); ++k) {
      // z lanes are skipped, as in array_centre, so both routes give the same centre for the same
      // values.
      if (k % 3 != 2 && !std::isfinite(run[k])) {
        finite = false;
        break;
      }
    }
    const Centre c = finite ? finite_run_centre(run.size(), [&](std::size_t k) { return run[k]; })
                            : Centre{true, kNaN, kNaN};
    decide(ids[i], c, boxes, out);
  }
  return out;
}

}  // namespace om::site
