/*
 * Turns a facade batch request document into a `FacadeBatchRequest`, then plans, keys and writes
 * the answer. `site_facade_batches` runs the whole path: parse the JSON, read the request, hand
 * policy and saved records to `surface_batch::plan_facade_batches`, name each planned entry with
 * `key_facade_batches`, and serialise with `write_facade_batches`. Reading goes strictly in order,
 * and the first failing check returns its refusal. `policy_version` is read first because it
 * decides how saved records are read, whether they are checked against the site and ordered, and
 * which policy keys follow. The option readers treat only absence as "use the default".
 */
#include "site_facade_request/facade_request.h"

#include <algorithm>
#include <limits>

#include "core/allocator_collection.h"
#include "json/json_reader.h"
#include "json/string_escape.h"
#include "site_facade_request/facade_request_texts.h"
#include "surface_batch/exact_batch_entry.h"
#include "surfgrid/surfgrid_params.h"

namespace om::facade_request {
namespace {

using surface_batch::SavedFacadeBatch;

// Only values the JSON reader typed as `Kind::U64` pass, so any other number kind fails here even
// when its value is a whole non-negative number.
bool is_unsigned(json::Value v) { return v.kind() == json::Kind::U64; }

// The number slot is left at 0, so this suits templates that fill only `{0}`, or none.
std::string refuse(RequestText kind, std::string_view key = {}) { return request_text(kind, key); }

// A policy key for which only absence selects the default (a present null is a wrong type).
std::optional<json::Value> present(json::Value object, std::string_view key) {
  return object.find(key);
}

// A key for which null counts as absent.
std::optional<json::Value> given(json::Value object, std::string_view key) {
  auto v = object.find(key);
  if (!v || v->is_null()) return std::nullopt;
  return v;
}

Result<SavedFacadeBatch, std::string> read_saved(json::Value item, std::uint64_t policy_version) {
  if (!item.is_object()) return fail(refuse(RequestText::SavedNotObject));
  SavedFacadeBatch out;
  auto ids = item.find("active_ids");
  if (!ids || !ids->is_array()) return fail(refuse(RequestText::SavedIdsNotArray));
  out.active_ids.reserve(ids->size());
  for (json::Value id : ids->elements()) {
    if (!id.is_string()) return fail(refuse(RequestText::SavedIdsNotStrings));
    out.active_ids.push_back(id.as_string());
  }
  auto tile = item.find("tile_index");
  if (!tile || !is_unsigned(*tile)) return fail(refuse(RequestText::NotUnsigned, "tile_index"));
  out.tile_index = tile->as_u64();
  auto key = item.find("key");
  if (!key || !key->is_string()) return fail(refuse(RequestText::NotString, "key"));
  out.key = key->as_string();
  // Under policy 1, a null or absent `sensor_count` leaves `out.sensor_count` unset. Under any
  // other version, `find` keeps a present null, which then fails `is_unsigned`. Absence is refused
  // by the else branch. Both cases give the same NotUnsigned text.
  auto count = policy_version == 1 ? given(item, "sensor_count") : item.find("sensor_count");
  if (count) {
    if (!is_unsigned(*count)) return fail(refuse(RequestText::NotUnsigned, "sensor_count"));
    out.sensor_count = count->as_u64();
  } else if (policy_version != 1) {
    return fail(refuse(RequestText::NotUnsigned, "sensor_count"));
  }
  return out;
}

// Under the exact policy: every record's tile inside the site and its key naming that tile, then
// the records ordered by tile and batch number, the bare identifier first, stably.
Status<std::string> order_saved_exact(std::vector<SavedFacadeBatch>& saved,
                                      const site::SiteState& site) {
  // Only these small keys are sorted; `position` lets each record be moved exactly once afterwards
  // instead of being shuffled by the sort.
  struct Keyed {
    std::uint64_t tile;
    std::optional<std::uint64_t> number;
    std::size_t position;
  };
  std::vector<Keyed> keys;
  keys.reserve(saved.size());
  const std::size_t tiles = site.assignment.tile_count();
  for (std::size_t i = 0; i < saved.size(); ++i) {
    const SavedFacadeBatch& record = saved[i];
    // This must run before the `tiles[record.tile_index]` lookup below, which does no bounds check
    // of its own.
    if (record.tile_index >= tiles) {
      return fail(request_text(RequestText::TileOutside, {}, record.tile_index));
    }
    const SavedKeyNumber n =
        saved_key_number(record.key, site.assignment.tiles[record.tile_index].tile_id);
    // For a tile with id "T7", the key "T7" gives no number, "T7#batch2" gives 2, and "T7#batch02"
    // or "T8" is refused here.
    if (!n.valid) return fail(refuse(RequestText::SavedKey, record.key));
    keys.push_back({record.tile_index, n.number, i});
  }
  std::stable_sort(keys.begin(), keys.end(), [](const Keyed& a, const Keyed& b) {
    if (a.tile != b.tile) return a.tile < b.tile;
    // Two records with no number, or with the same number on one tile, compare equal, so
    // `stable_sort` keeps them in request order. For example, tile 3 with keys numbered 1, none, 0
    // comes out as none, 0, 1.
    return a.number < b.number;  // none orders before every number
  });
  std::vector<SavedFacadeBatch> ordered;
  ordered.reserve(saved.size());
  // This leaves the entries of `saved` moved-from until the next line replaces the whole vector.
  for (const Keyed& k : keys) ordered.push_back(std::move(saved[k.position]));
  saved = std::move(ordered);
  return Ok{};
}

// Only `mode` is required. Every other key falls back to its default when absent. `mesh_cleaning`
// alone also treats null as absent and defaults to Auto. `surfgrid_version` always comes from the
// library constant, never from the request.
Result<surface_batch::FacadeBatchPolicy, std::string> read_exact_policy(json::Value root) {
  surface_batch::ExactFacadePolicy policy;
  surfgrid::SurfgridParams& p = policy.params;
  auto mode = root.find("mode");
  if (!mode || !mode->is_string()) return fail(refuse(RequestText::NotString, "mode"));
  auto parsed_mode = surfgrid::parse_surface_mode(mode->as_string());
  if (!parsed_mode) return fail(parsed_mode.error().message());
  p.mode = parsed_mode.value();

  auto grid = read_number_option(root, "grid_size", kDefaultGridSize);
  if (!grid) return fail(std::move(grid).error());
  p.grid_size = grid.value();
  auto offset = read_number_option(root, "offset", kDefaultOffset);
  if (!offset) return fail(std::move(offset).error());
  p.offset = offset.value();
  auto max_sensors = read_unsigned_option(root, "max_sensors", kDefaultMaxSensors);
  if (!max_sensors) return fail(std::move(max_sensors).error());
  // The value is read as 64 bits but stored as 32. Anything above 4294967295 is refused here
  // rather than truncated by the cast.
  if (max_sensors.value() > std::numeric_limits<std::uint32_t>::max()) {
    return fail(refuse(RequestText::MaxSensorsTooLarge));
  }
  p.max_sensors = static_cast<std::uint32_t>(max_sensors.value());
  auto partial = read_bool_option(root, "partial_cells", true);
  if (!partial) return fail(std::move(partial).error());
  p.partial_cells = partial.value();
  auto coverage = read_number_option(root, "min_coverage", kDefaultMinCoverage);
  if (!coverage) return fail(std::move(coverage).error());
  p.min_coverage = coverage.value();
  auto tris = read_bool_option(root, "emit_cell_tris", false);
  if (!tris) return fail(std::move(tris).error());
  p.emit_cell_tris = tris.value();
  p.mesh_cleaning = surfgrid::MeshCleaning::Auto;
  if (auto cleaning = given(root, "mesh_cleaning")) {
    if (!cleaning->is_string()) return fail(refuse(RequestText::MeshCleaningNotString));
    auto parsed = surfgrid::parse_mesh_cleaning(cleaning->as_string());
    if (!parsed) return fail(std::move(parsed).error());
    p.mesh_cleaning = parsed.value();
  }
  auto align = read_bool_option(root, "auto_align", false);
  if (!align) return fail(std::move(align).error());
  policy.auto_align = align.value();
  auto budget = read_unsigned_option(root, "work_budget", kDefaultWorkBudget);
  if (!budget) return fail(std::move(budget).error());
  policy.work_budget = budget.value();
  p.surfgrid_version = surfgrid::SURFGRID_VERSION;
  return surface_batch::FacadeBatchPolicy{policy};
}

void append_u64(std::string& out, std::uint64_t v) { out += std::to_string(v); }

}  // namespace

// Null is refused the same way as absence. Any JSON number kind is accepted and converted to
// double with `to_f64`.
Result<double, std::string> read_required_number(json::Value object, std::string_view key) {
  auto v = given(object, key);
  if (!v || !v->is_number()) return fail(refuse(RequestText::NotNumber, key));
  return v->to_f64();
}

Result<double, std::string> read_number_option(json::Value object, std::string_view key,
                                               double fallback) {
  // Only a missing key yields `fallback`. A present null reaches the type check and is refused
  // with NotNumber.
  auto v = present(object, key);
  if (!v) return fallback;
  if (!v->is_number()) return fail(refuse(RequestText::NotNumber, key));
  return v->to_f64();
}

Result<std::uint64_t, std::string> read_unsigned_option(json::Value object, std::string_view key,
                                                        std::uint64_t fallback) {
  auto v = present(object, key);
  if (!v) return fallback;
  if (!is_unsigned(*v)) return fail(refuse(RequestText::NotUnsigned, key));
  return v->as_u64();
}

Result<bool, std::string> read_bool_option(json::Value object, std::string_view key, bool fallback) {
  auto v = present(object, key);
  if (!v) return fallback;
  if (!v->is_bool()) return fail(refuse(RequestText::NotBoolean, key));
  return v->as_bool();
}

Result<std::vector<SavedFacadeBatch>, std::string> read_saved_facade_batches(
    json::Value saved, std::uint64_t policy_version) {
  // Each element is read in turn, and the first bad element's refusal ends the read. An empty
  // array gives an empty vector, which is not the same as having no saved records.
  if (!saved.is_array()) return fail(refuse(RequestText::SavedNotArray));
  std::vector<SavedFacadeBatch> out;
  out.reserve(saved.size());
  for (json::Value item : saved.elements()) {
    auto record = read_saved(item, policy_version);
    if (!record) return fail(std::move(record).error());
    out.push_back(std::move(record).value());
  }
  return out;
}

SavedKeyNumber saved_key_number(std::string_view key, std::string_view tile_id) {
  if (key == tile_id) return {true, std::nullopt};
  constexpr std::string_view kBatch = "#batch";
  // Requiring the key to be longer than id plus "#batch" guarantees at least one digit. With tile
  // id "A", the key "A#batch" is refused while "A#batch0" gives 0.
  if (key.size() <= tile_id.size() + kBatch.size() || key.substr(0, tile_id.size()) != tile_id ||
      key.substr(tile_id.size(), kBatch.size()) != kBatch) {
    return {};
  }
  const std::string_view digits = key.substr(tile_id.size() + kBatch.size());
  // A leading zero is allowed only as the whole text "0", so "A#batch00" and "A#batch07" are
  // refused.
  if (digits.size() > 1 && digits[0] == '0') return {};
  std::uint64_t n = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return {};
    // These GCC/Clang builtins report wraparound. "A#batch18446744073709551615" gives 2^64 - 1,
    // while one more refuses the key instead of wrapping to 0.
    if (__builtin_mul_overflow(n, 10u, &n) ||
        __builtin_add_overflow(n, static_cast<std::uint64_t>(c - '0'), &n)) {
      return {};
    }
  }
  return {true, n};
}

Result<FacadeBatchRequest, std::string> read_facade_batch_request(json::Value root,
                                                                  const site::SiteState& site) {
  if (!root.is_object()) return fail(refuse(RequestText::NotObject));
  FacadeBatchRequest out;
  auto version = root.find("policy_version");
  if (!version || !is_unsigned(*version)) return fail(refuse(RequestText::PolicyVersion));
  out.policy_version = version->as_u64();

  // A saved list is read under any version, including versions refused later. An unknown version
  // therefore still gets saved-record or `max_sensors_per_job` refusals before UnknownPolicy.
  if (auto saved = given(root, "saved")) {
    auto records = read_saved_facade_batches(*saved, out.policy_version);
    if (!records) return fail(std::move(records).error());
    out.saved = std::move(records).value();
  }
  // Only policy 2 checks saved tiles and keys against the site and reorders them. Policy 1 records
  // keep request order and are not checked here.
  if (out.policy_version == 2 && out.saved) {
    if (auto s = order_saved_exact(*out.saved, site); !s) return fail(std::move(s).error());
  }

  if (auto per_job = given(root, "max_sensors_per_job")) {
    if (!per_job->is_number()) return fail(refuse(RequestText::PerJobNotNumber));
    // The type is checked before the version, so a non-number under policy 1 is refused as
    // PerJobNotNumber, not PerJobLegacy.
    if (out.policy_version != 2) return fail(refuse(RequestText::PerJobLegacy));
    const double value = per_job->to_f64();
    if (auto s = surface_batch::check_max_sensors_per_job(value); !s) return fail(std::move(s).error());
    out.max_sensors_per_job = value;
  }

  if (out.policy_version == 1) {
    auto grid = read_required_number(root, "grid_size");
    if (!grid) return fail(std::move(grid).error());
    auto estimated = read_required_number(root, "max_estimated_sensors");
    if (!estimated) return fail(std::move(estimated).error());
    out.policy = surface_batch::LegacyFacadePolicy{grid.value(), estimated.value()};
  } else if (out.policy_version == 2) {
    auto policy = read_exact_policy(root);
    if (!policy) return fail(std::move(policy).error());
    out.policy = std::move(policy).value();
  } else {
    return fail(request_text(RequestText::UnknownPolicy, {}, out.policy_version));
  }
  return out;
}

Result<std::vector<std::string>, std::string> key_facade_batches(
    const site::SiteState& site, const surface_batch::FacadeBatchPlan& plan) {
  // A run is a stretch of consecutive entries with the same `tile_index`, and an entry's batch
  // number is its position within its run. For entries on tiles [4, 4, 5] with ids "a" and "b",
  // the keys are "a#batch0", "a#batch1", "b". An entry with a saved key keeps that key but still
  // takes up a position in the numbering.
  const std::size_t tiles = site.assignment.tile_count();
  std::vector<std::string> keys;
  keys.reserve(plan.size());
  std::size_t run_start = 0;
  for (std::size_t i = 0; i < plan.size(); ++i) {
    const surface_batch::FacadeBatch& batch = plan[i];
    // The run restarts only when the tile changes from the previous entry. If a tile's entries are
    // not adjacent, they form separate runs, each numbered from 0.
    if (i > 0 && plan[i - 1].tile_index != batch.tile_index) run_start = i;
    std::size_t run_end = i + 1;
    while (run_end < plan.size() && plan[run_end].tile_index == batch.tile_index) ++run_end;
    // This must come before `tiles[batch.tile_index]` on the next line, which does no bounds
    // check.
    if (batch.tile_index >= tiles) {
      return fail(request_text(RequestText::TileOutside, {}, batch.tile_index));
    }
    const std::string& tile_id = site.assignment.tiles[batch.tile_index].tile_id;
    if (batch.key) {
      keys.push_back(*batch.key);
    } else if (run_end - run_start == 1) {
      keys.push_back(tile_id);
    } else {
      keys.push_back(tile_id + "#batch" + std::to_string(i - run_start));
    }
  }
  return keys;
}

std::string write_facade_batches(const surface_batch::FacadeBatchPlan& plan,
                                 const std::vector<std::string>& keys) {
  // `keys` needs one entry per plan entry, indexed the same way; `key_facade_batches` on the same
  // plan supplies exactly that. An absent sensor count or saved key is written as JSON null, and
  // every string goes through `append_json_string`.
  std::string out = "[";
  for (std::size_t i = 0; i < plan.size(); ++i) {
    const surface_batch::FacadeBatch& batch = plan[i];
    if (i > 0) out += ',';
    out += "{\"tile_index\":";
    append_u64(out, batch.tile_index);
    out += ",\"active_ids\":[";
    for (std::size_t k = 0; k < batch.active_ids.size(); ++k) {
      if (k > 0) out += ',';
      json::append_json_string(out, batch.active_ids[k]);
    }
    out += "],\"sensor_count\":";
    if (batch.sensor_count) {
      append_u64(out, *batch.sensor_count);
    } else {
      out += "null";
    }
    out += ",\"saved_key\":";
    if (batch.key) {
      json::append_json_string(out, *batch.key);
    } else {
      out += "null";
    }
    out += ",\"key\":";
    json::append_json_string(out, keys[i]);
    out += '}';
  }
  out += ']';
  return out;
}

Result<std::string, std::string> site_facade_batches(const site::SiteState& site,
                                                     std::uint64_t start, std::uint64_t end,
                                                     std::string_view request_json) {
  auto doc = json::parse(request_json);
  if (!doc) return fail(doc.error().message());
  auto request = read_facade_batch_request(doc.value().root(), site);
  if (!request) return fail(std::move(request).error());
  const FacadeBatchRequest& r = request.value();
  // An empty saved array still gives an empty span here, which is passed on as present. Only an
  // absent or null "saved" gives `nullopt`.
  std::optional<std::span<const SavedFacadeBatch>> saved;
  if (r.saved) saved = std::span<const SavedFacadeBatch>(*r.saved);
  // The planner fills this through the pointer, and it is handed to `collect_allocator` once
  // keying has succeeded.
  std::uint64_t layer_bytes = 0;
  auto plan = surface_batch::plan_facade_batches(site, start, end, r.policy, saved,
                                                 r.max_sensors_per_job, &layer_bytes);
  if (!plan) return fail(std::move(plan).error());
  auto keys = key_facade_batches(site, plan.value());
  if (!keys) return fail(std::move(keys).error());
  // Planning allocates per tile and per building on every worker; the answer is small.
  collect_allocator(layer_bytes);
  return write_facade_batches(plan.value(), keys.value());
}

}  // namespace om::facade_request
